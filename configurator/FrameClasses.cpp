/*
 * Binds each frame class name from config::frame_class to a factory that builds the matching frame
 * type from a parent and the multi-edit flag. RegisterPropertyFrames registers six such pairs.
 */
#include "configurator/FrameClasses.h"

#include "config/NodeClass.h"
#include "configurator/PerimSensor.h"
#include "configurator/PropertyFrame.h"
#include "configurator/frDeviceDefault.h"
#include "configurator/frDevicePerimeter.h"
#include "configurator/frDeviceSimple.h"

namespace {

template <typename Frame> void Register(std::string_view name) {
    // The lambda captures nothing, and the template gives one per Frame type.
    RegisterFrameClass(name, [](QWidget* parent, bool multiEdit) -> TPropertyFrame* {
        return new Frame(parent, multiEdit);
    });
}

} // namespace

void RegisterPropertyFrames() {
    using namespace config::frame_class;
    Register<TFrmDeviceSimple>(kFrmDeviceSimple);
    Register<TFrmDeviceSimple2>(kFrmDeviceSimple2);
    Register<TFrmDeviceDefault>(kFrmDeviceDefault);
    Register<TFrmTremloPerimeterList>(kFrmTremloPerimeterList);
    Register<TFormPerimSensor>(kFormPerimSensor);
    Register<TFormTremloPerimeter>(kFormTremloPerimeter);
}
