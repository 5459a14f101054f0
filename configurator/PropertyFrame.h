// TPropertyFrame: what the configurator window needs of the property frame
// in its frame place, and the frame classes by name.
//
// A node data names its frame class (config::frame_class); the window
// creates a frame of that class into paFramePlace for the selected tree
// node(s), re-initialises it for the next node of the same class, lets it
// validate (CheckValidData) before the selection leaves the node, and has it
// write its edits into the node data (Apply) before it goes. The tree
// controller destroys it (CloseFrame).
//
// Frame classes register a creating function under their name; a name that
// has no registered class gets this base class, an empty frame that accepts
// every selection and has nothing to apply.
//
// List frames (those that show a folder's children) answer IsListFrame and
// implement the list hooks; the window forwards its view menu to them.
//
// Threads: the user-interface thread.
#pragma once

#include <QFrame>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "config/ListNodes.h"

class QTreeWidgetItem;

class TPropertyFrame : public QFrame {
    Q_OBJECT
public:
    using TChangeCallback = std::function<void()>;

    // multiEdit: the frame edits several nodes at once (several-objects
    // mode); chosen at creation and never changed.
    TPropertyFrame(QWidget* parent, bool multiEdit);

    bool MultiEdit() const { return m_multiEdit; }
    const config::TListNodes& Nodes() const { return m_nodes; }

    // Shows nodes (one tree node, or the selection in several-objects
    // mode); onChange is called on every edit (the controller's SetChanged).
    virtual void Init(const config::TListNodes& nodes, TChangeCallback onChange);
    // Whether the edits may be applied; a frame that refuses tells the
    // operator why.
    virtual bool CheckValidData() { return true; }
    // Writes the edits into the node data (not to the platform).
    virtual void Apply() {}

    // --- list frames ----------------------------------------------------
    virtual bool IsListFrame() const { return false; }
    // When the list has the focus: the tree nodes of its selected items.
    virtual std::optional<std::vector<QTreeWidgetItem*>> FocusedListSelection() {
        return std::nullopt;
    }
    virtual bool HasListSelection() const { return false; }
    virtual void ClearListSelection() {}
    virtual void RefreshList() {}
    // View style 0 large icons, 1 small icons, 2 list, 3 table.
    virtual void SetViewStyle(int) {}
    virtual void SortByName() {}
    virtual void SortByData() {}
    virtual bool AutoArrange() const { return false; }
    virtual void SetAutoArrange(bool) {}
    virtual void ArrangeIcons() {}

protected:
    void Changed() const {
        if (m_onChange)
            m_onChange();
    }

private:
    const bool m_multiEdit;
    config::TListNodes m_nodes;
    TChangeCallback m_onChange;
};

using TFrameCreator = std::function<TPropertyFrame*(QWidget* parent, bool multiEdit)>;

// Registers the frame class named name (the names of config::frame_class).
void RegisterFrameClass(std::string_view name, TFrameCreator create);
// A new frame of the class named name, or an empty frame when that class is
// not registered.
TPropertyFrame* CreatePropertyFrame(std::string_view name, QWidget* parent, bool multiEdit);
