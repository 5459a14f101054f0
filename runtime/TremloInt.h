// TTremloInt: the Tremlo driver instance, one per configured driver object.
// It serves one serial line: reads the line's settings and the configuration
// of its panels, sensors, zones and perimeters into the run-time index,
// runs the port object with its polling and analysis threads, turns device
// messages into object states and events, and takes the operators' arm and
// disarm commands.
//
// Threads:
// - The platform calls IKDriverInstance and ITremloInt on its calling
//   thread, one call at a time (that thread must have joined the component
//   runtime: loading creates the serial-port component and the sorter).
// - The line's analysis thread calls OnNewDeviceMsg; every platform call a
//   device message causes runs there.
// - The line's polling thread reads the index and the exchange-log settings
//   through ITremloLineOwner.
// The index is built by Load while the threads are inactive and afterwards
// only its state words change (no lock, 32-bit words read and written whole).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "host/TremloDrvIntf.h"
#include "host/TremloLineDiag.h"
#include "host/korvath/KCore.h"
#include "host/korvath/KObjects.h"
#include "protocol/SerialSettings.h"
#include "protocol/TremloFrame.h"
#include "protocol/TremloLineOwner.h"
#include "protocol/TremloProtInt.h"
#include "runtime/TremloPanelIndex.h"
#include "runtime/inKCustomOPSDevice.h"

// The state code an object shows for an event (0 = none); kind 0 is a panel,
// 1..4 sensors, zones and perimeters.
std::int32_t MapState(std::int32_t kind, std::int32_t event);

// A configuration object's name as it may be used for a file in the host
// directory: path separators, "..", a leading dot and control characters
// become "_", so the settings file and the exchange log never land elsewhere.
std::string SafeFileName(const std::string& name);

class TTremloInt final : public TOPSDevice<ITremloInt, ITremloLineDiag, ITremloPassTimes>, public ITremloLineOwner {
public:
    static constexpr const char* kName = "Драйвер ОПС \"Tremlo\"";

    TTremloInt() : TOPSDevice(kTremloIntClass) {}
    ~TTremloInt() override;

    // IKDriverInstance
    HRESULT Initialize(std::int32_t objectId, std::int32_t initParam,
                       IUnknown* deviceClass) override;
    HRESULT Finalize() override;
    HRESULT ExecuteCommand(std::int32_t objectId, std::int32_t command, std::int32_t parameter,
                           std::int32_t value1, std::int32_t value2, std::int32_t value3,
                           std::int16_t* result) override;
    HRESULT Restore() override;
    HRESULT Wait() override;
    HRESULT GetName(BSTR* name) override;
    HRESULT Reserved8(std::int32_t a) override;
    HRESULT Reserved9(std::int32_t a, std::int32_t b) override;

    // ITremloInt: Wait, Unload, Load, Restore.
    HRESULT Reload() override;

    // ITremloLineDiag (any thread)
    HRESULT GetLineInfo(TTremloLineInfo* info) override;
    HRESULT GetPanelInfo(std::int32_t maximum, TTremloPanelInfo* panels,
                         std::int32_t* count) override;
    // ITremloPassTimes (any thread)
    HRESULT GetPassTimes(TTremloPassTimes* times) override;

    // ITremloLineOwner (polling thread)
    bool LogEnabled() const override { return m_logEnabled.load(); }
    std::string LogPath() const override { return m_logPath; }
    std::int32_t StateOf(int address, int kind, int number) const override;
    std::int32_t ZoneOf(int address, int line, int sensor) const override;

    // The analysis thread's handler: a link-state message or a status reply.
    void OnNewDeviceMsg(const TTremloCmd& msg);

    // The serial settings of the first serial-port child of a driver object;
    // PortNumber 0 when it has none.
    static TSerialSettings FindSerialSettings(IKSubDevice* driverObject);

    const TTremloIndex& Index() const { return m_index; }
    TTremloIndex& Index() { return m_index; }
    TTremloPortObj* PortObj() const { return m_portObj.get(); }
    const std::string& IniPath() const { return m_iniPath; }
    IKSubDevice* DriverObject() const { return m_driverObject.Get(); }

private:
    // Loading and line control.
    void InitSettingsFile(const std::string& name);
    void Load();
    void LoadPanels();
    void LoadPerimeters();
    void Unload();
    void DoRestore();
    void DoWait();

    // Operator commands 6, 13 and 27.
    void HostCommand(std::int32_t objectId, std::int32_t command, std::int32_t parameter,
                     std::int16_t* result);
    void QueueCommand(std::int32_t address, std::int32_t item, std::int32_t kind,
                      std::int32_t action);

    // Message analysis.
    void StatusAnalysis(const TTremloCmd& msg);
    void PanelEvent(std::int32_t address, std::int32_t type, double time);
    void PanelStatus(std::int32_t address, std::uint8_t status, double time);
    void ApplyArmed(std::int32_t address, std::int32_t line, std::int32_t sensor,
                    std::uint32_t code, double time);
    void ApplyAlarms(std::int32_t address, std::int32_t line, std::int32_t sensor,
                     std::uint32_t codeAndStatus, double time);
    void RaiseSensorEvent(std::int32_t id, std::int32_t address, std::int32_t line,
                          std::int32_t sensor, std::uint32_t word, std::int32_t event, double time);
    void ZoneSensorEvent(std::int32_t address, std::int32_t line, std::int32_t sensor,
                         std::int32_t event, double time);
    void ZoneRestoresOfTheReply();
    void ZoneFromSensors(std::int32_t address, std::int32_t zone, double time);
    void ZoneStateChanged(std::int32_t address, std::int32_t zone, std::int32_t event, double time);
    // A zone whose link returned with its armed state unchanged: shows what
    // its members report, posts nothing.
    void ZoneBack(std::int32_t address, std::int32_t zone, std::uint32_t flags, double time);
    void MarkLost(std::int32_t address, std::int32_t kind, std::int32_t item);
    void MarkPanelLost(std::int32_t address);
    void EvaluatePerimeters();
    void PerimeterStateChanged(std::int32_t number, std::int32_t event, std::uint32_t word);
    void ShowArmState(std::int32_t id, std::uint32_t word, double time);
    void SetStateAndReport(std::int32_t id, std::int32_t kind, double time, std::int32_t code,
                           std::int32_t event);
    void ReportEvent(std::int32_t id, std::int32_t event, double time, double value,
                     IUnknown* context);

    // The platform.
    ComPtr<IKCore> Core() const;
    // The core for a batch bracket; none when the driver class has none.
    ComPtr<IUnknown> CoreOrNone() const noexcept;
    ComPtr<IKObjectDirectory> Directory() const;
    // The object with the id, or empty when the directory does not know it.
    ComPtr<IKSubDevice> FindObject(std::int32_t id) const;
    static ComPtr<IKSubDeviceExtendedState> StateOfObject(const ComPtr<IKSubDevice>& object);
    // Shows a state on an object; answers the context of the change.
    static ComPtr<IUnknown> ShowState(const ComPtr<IKSubDevice>& object, std::int32_t code,
                                      double time);

    ComPtr<IKSubDevice> m_driverObject;
    std::string m_iniPath;
    std::atomic<bool> m_logEnabled{false};
    std::string m_logPath = "Tremlo.log";
    TTremloIndex m_index;
    std::unique_ptr<TTremloPortObj> m_portObj;
    // A member's restore (or disarm) reaches its zone once the whole reply
    // is applied: another member of the same zone may rise into alarm later
    // in the same reply, and the zone was then never restored. The last
    // member's per zone, as the reply's order gives it. The analysis thread's.
    struct TZoneRestore {
        std::int32_t Line = 0;
        std::int32_t Sensor = 0;
        std::int32_t Event = 0;
    };
    std::map<std::int32_t, TZoneRestore> m_zoneRestores; // by zone

    // What the diagnostics read, so that they never touch the port object
    // that Reload replaces: taken when a line is loaded, dropped when it is
    // unloaded, under m_diagLock (never held on the polling thread).
    struct TLineDiagView {
        std::int32_t PortNumber = 0;
        std::vector<std::int32_t> Addresses; // polling order
        std::shared_ptr<const tremlo_line::TLineStats> Stats;
    };
    void PublishLineDiag();
    mutable std::mutex m_diagLock;
    TLineDiagView m_diagView;
};
