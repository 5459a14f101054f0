// The Tremlo tree on top of the node-data framework:
//
//   TTremloDrivers (root, no object)
//     TTremloDriver        driver object (type 261)
//       TTremloPanels      panels folder object, linked to the driver under kind 6
//         TTremloPanel     panel object (type 5), numbers 0..254
//           TTremloSensors line folders 1 and 2 (type 43)
//             TTremloSensor  sensor object (type 6), numbers 0..99, "Distance"
//           TTremloZones   zones folder 4 (type 43)
//             TTremloZone  zone object (type 13), numbers 1..4, members
//                          linked under kind 2 in "Number" order
//
// Used on the configurator window's thread only.
#pragma once

#include <vector>

#include "config/DeviceNodeData.h"
#include "config/ListNodeData.h"

namespace config {

// Type codes of this driver's configuration objects.
namespace object_type {
inline constexpr std::int32_t kPanel = 5;
inline constexpr std::int32_t kSensor = 6;
inline constexpr std::int32_t kZone = 13;
inline constexpr std::int32_t kFolder = 43;
inline constexpr std::int32_t kDriver = 261;
} // namespace object_type

// Kind codes of links.
namespace link_kind {
inline constexpr std::int32_t kZoneMember = 2;
inline constexpr std::int32_t kPanelsFolder = 6;
} // namespace link_kind

// Folder numbers below a panel object.
namespace panel_folder {
inline constexpr std::int32_t kLine1 = 1;
inline constexpr std::int32_t kLine2 = 2;
inline constexpr std::int32_t kZones = 4;
} // namespace panel_folder

class TTremloPanels;
class TTremloSensors;
class TTremloZones;

class TTremloDrivers : public TDrvsNodeData {
public:
    static const TNodeClass Class;
    TTremloDrivers();
    // The whole tree of every driver object.
    static std::unique_ptr<TTremloDrivers> Create();
};

class TTremloDriver : public TDrvNodeData {
public:
    static const TNodeClass Class;
    TTremloDriver();
    ~TTremloDriver() override;

    void Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) override;
    // Tells the platform the driver object changed (UpdateObject); the
    // driver's own name, number and type are never written.
    void SetData() override;

    TTremloPanels* PanelsFolder() const { return m_panelsFolder; }
    // Every sensor node of the driver: panel by panel in folder order, line
    // 1 then line 2, each in child order. The sensors stay owned by the tree.
    std::vector<TCustomNodeData*> GetAllSensors() const;

private:
    TTremloPanels* m_panelsFolder = nullptr;
};

class TTremloPanels : public TListNodeData {
public:
    static const TNodeClass Class;
    TTremloPanels();
    void Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) override;
};

class TTremloPanel : public TOPSPanel {
public:
    static const TNodeClass Class;
    TTremloPanel();
    void ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                         TCustomNodeData* parent) override;

    TTremloSensors* Line1() const { return m_line1; }
    TTremloSensors* Line2() const { return m_line2; }
    TTremloZones* ZonesFolder() const { return m_zonesFolder; }

private:
    TTremloSensors* m_line1 = nullptr;
    TTremloSensors* m_line2 = nullptr;
    TTremloZones* m_zonesFolder = nullptr;
};

class TTremloSensors : public TListNodeData {
public:
    static const TNodeClass Class;
    TTremloSensors();
    void Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) override;
};

// A sensor; Value holds its distance from the previous sensor in metres.
class TTremloSensor : public TDeviceNodeData {
public:
    static const TNodeClass Class;
    TTremloSensor();
    void ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                         TCustomNodeData* parent) override;
    // Distance := its default, caption from the template; reads nothing.
    void InitNewData() override;
    // The base reading, then "Distance" (5.0 when absent).
    void GetData() override;
    // "Distance", then name, type and number.
    void SetData() override;
};

class TTremloZones : public TListNodeData {
public:
    static const TNodeClass Class;
    TTremloZones();
    void Construct(ComPtr<IKSubDevice> subDevice, bool isNew, TCustomNodeData* parent) override;
};

// A zone: Parts holds its member sensors, in order.
class TTremloZone : public TPartNodeData {
public:
    static const TNodeClass Class;
    TTremloZone();
    void ConstructDevice(ComPtr<IKSubDevice> subDevice, bool isNew,
                         TCustomNodeData* parent) override;

protected:
    // Zones are read while their panel is being built, before the panel
    // has joined the driver's tree: members are found below the panel.
    TCustomNodeData* MemberSearchRoot() const override;
};

} // namespace config
