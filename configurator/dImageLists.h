// dmImages: the image lists shared by the configurator window, its frames
// and the tree controller. Created the first time a configurator window is
// shown and kept for the life of the library.
//
// ilDevices16/32: device pictures; the index of a picture is the index the
// node classes and the window's menu-image table give (5 panel, 6 sensor and
// sensor line, 13 zone, 26 driver, 28 panels folder, 40 add, 41 delete,
// 42 properties, 43 search). ilActions16/32 and their disabled (greyed)
// twins: the tool-bar and action pictures, indexes in TActionImage.
//
// Threads: the user-interface thread.
#pragma once

#include "configurator/TImageList.h"

// Indexes of ilActions16/32 that the window and the frames use.
enum TActionImage : int {
    aiAdd = 0,
    aiDelete = 1,
    aiBack = 2,
    aiForward = 3,
    aiSave = 4,
    aiExpand = 5,
    aiCollapse = 6,
    aiViewStyle = 7,
    aiClose = 8,
    aiProperties = 9,
    aiAddMultiple = 10,
    aiDown = 14,
    aiUp = 15,
    aiToLeft = 31,
    aiToRight = 32,
};

class TdmImages {
public:
    TdmImages();

    TImageList ilDevices16{16};
    TImageList ilDevices32{32};
    TImageList ilActions16{16};
    TImageList ilActions16Dis{16};
    TImageList ilActions32{32};
    TImageList ilActions32Dis{32};

    // An action picture with its disabled look, for buttons and actions.
    QIcon ActionIcon(int index, bool large) const;
};

// The module, created on first call.
TdmImages& dmImages();
// Whether the module has been created (it is created lazily).
bool dmImagesCreated();
