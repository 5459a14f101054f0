// TFormTremloConfig: the configurator window of the Tremlo driver. It
// chooses the tree controller, keeps the driver-wide tree of node data
// (TTremloDrivers) for its lifetime and is the current configurator window
// while it exists.
//
// Threads: the user-interface thread.
#pragma once

#include "configurator/fDrvConfig.h"

class TFormTremloConfig : public TFmDeviceConfig {
    Q_OBJECT
public:
    TFormTremloConfig();
    ~TFormTremloConfig() override;

    config::TDrvsNodeData* DriversFolder() override;

    void FormCreate() override;
    void FormDestroy() override;
};

// The configurator window that exists now, or nullptr. The tree
// controller, the frames and the add dialog reach the window through it.
TFmDeviceConfig* CurrentConfigWindow();
