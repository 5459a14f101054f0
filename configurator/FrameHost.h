// What the property frames need of the configurator window: its frame place,
// its picture lists, the view options the list frames share with its View
// menu, opening a node as a click in the tree would, and the node menu of
// the tree controller. The configurator window implements it and registers
// itself as the current host while it exists.
//
// Used on the user-interface thread only.
#pragma once

#include <QIcon>

class QMenu;
class QWidget;

namespace config {
class TCustomNodeData;
} // namespace config

// How a list frame shows its items; the numbers are the stored "ViewStyle".
enum class TViewStyle : int { LargeIcons = 0, SmallIcons = 1, List = 2, Table = 3 };

class IFrameHost {
public:
    virtual ~IFrameHost() = default;

    // The panel a frame is placed in (the frame fills it).
    virtual QWidget* FramePlace() = 0;
    // Pictures of the tree (16 pixels) and of large list icons (32 pixels).
    virtual QIcon TreeIcon(int imageIndex) = 0;
    virtual QIcon LargeIcon(int imageIndex) = 0;

    virtual TViewStyle SharedViewStyle() = 0;
    // Stores the style and checks the matching item of the window's menu.
    virtual void SetSharedViewStyle(TViewStyle style) = 0;
    // Whether the description panel of list frames is shown.
    virtual bool LogoInform() = 0;
    // Automatic arrangement of list icons, shared with the window's menu.
    virtual bool SortByAuto() = 0;
    virtual void SetSortByAuto(bool on) = 0;

    // Opens the node in the tree, later (from the event loop), as a click
    // on its tree node would.
    virtual void PostOpenNode(config::TCustomNodeData* data) = 0;
    // The tree controller's node menu prepared for data.
    virtual QMenu* PrepareMenu(config::TCustomNodeData* data) = 0;
};

// The host of the configurator window that is open; nullptr when none.
IFrameHost* CurrentFrameHost();
void SetCurrentFrameHost(IFrameHost* host);
