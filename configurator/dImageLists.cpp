/*
 * Builds the shared image module: it registers the image resources, then cuts each strip into
 * tiles of its list's size. There is a single instance, held in a function-local static. It is
 * created on the first call to dmImages and is never freed before the library goes.
 */
#include "configurator/dImageLists.h"

#include <memory>

static void InitImageResources() {
    // The pictures live in the static configurator library; a static
    // library's resources must be registered by hand.
    Q_INIT_RESOURCE(images);
}

TdmImages::TdmImages() {
    InitImageResources();
    ilDevices16.AddStrip(":/configurator/devices16.png");
    ilDevices32.AddStrip(":/configurator/devices32.png");
    ilActions16.AddStrip(":/configurator/actions16.png");
    ilActions16Dis.AddStrip(":/configurator/actions16dis.png");
    ilActions32.AddStrip(":/configurator/actions32.png");
    ilActions32Dis.AddStrip(":/configurator/actions32dis.png");
}

// The disabled look comes from the separate greyed list at the same index. An index outside the
// lists yields empty pixmaps.
QIcon TdmImages::ActionIcon(int index, bool large) const {
    const TImageList& normal = large ? ilActions32 : ilActions16;
    const TImageList& disabled = large ? ilActions32Dis : ilActions16Dis;
    QIcon icon;
    icon.addPixmap(normal.Image(index), QIcon::Normal);
    icon.addPixmap(disabled.Image(index), QIcon::Disabled);
    return icon;
}

namespace {
std::unique_ptr<TdmImages>& Module() {
    static std::unique_ptr<TdmImages> module;
    return module;
}
} // namespace

TdmImages& dmImages() {
    if (!Module())
        Module() = std::make_unique<TdmImages>();
    return *Module();
}

// Answers without creating the module, unlike dmImages.
bool dmImagesCreated() {
    return Module() != nullptr;
}
