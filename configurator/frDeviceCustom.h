// TFrmDeviceCustom: base of the property frames shown in the configurator's
// frame place for the selected tree node. A frame edits one node (single
// mode) or several nodes of one kind at once (several-objects mode, opened
// with Properties on a selection).
//
// The window drives every frame the same way: Create through the frame class
// the node data names; Init again for the next node of the same class (single
// mode only, after Apply); CheckValidData before leaving a node, saving or
// closing (false: stay); Apply when leaving a node and saving. Frames edit the
// node data in memory and call the change callback (the controller's
// SetChanged); only Save writes to the platform.
//
// Threads: the user-interface thread only.
#pragma once

#include <QFrame>

#include <functional>
#include <memory>
#include <string>

#include "config/ListNodes.h"

class QTabWidget;
class QTreeWidgetItem;

namespace config {
class TCustomNodeData;
} // namespace config

using TFrameChangeCallback = std::function<void()>;

class TFrmDeviceCustom : public QFrame {
    Q_OBJECT

public:
    explicit TFrmDeviceCustom(QWidget* parent = nullptr);
    ~TFrmDeviceCustom() override;

    // Runs Init on a freshly built frame and shows its default page. Separate
    // from the C++ constructor so that Init reaches the derived frame.
    void Create(std::unique_ptr<config::TListNodes> nodes, TFrameChangeCallback onChange);

    virtual void ChangeNodeText(const QString& text);
    virtual void ChangeNodeIcon(int imageIndex);
    virtual void ShowText(const QString& text);
    virtual void SetFocusControl(QWidget* control) { m_focusControl = control; }
    virtual bool DataChanged();
    virtual bool DataSingleChanged() { return true; }
    virtual bool DataCommonChanged() { return true; }
    virtual QWidget* DefaultPage();
    virtual QWidget* GetFocusControl() { return m_focusControl; }
    virtual void ReloadParams();
    virtual void Init(std::unique_ptr<config::TListNodes> nodes, TFrameChangeCallback onChange);
    virtual void Apply();
    virtual void GetSingleParams() {}
    virtual void SetSingleParams();
    virtual void GetCommonParams() {}
    virtual void SetCommonParams() {}
    virtual void NotifyChanged();
    virtual bool CheckValidData();
    virtual bool CheckSingleValidData() { return true; }
    virtual bool CheckCommonValidData() { return true; }

    // The name of the frame class (the name node data use to refer to it).
    virtual std::string FrameClassName() const = 0;

    bool Several() const { return m_several; }
    bool Loading() const { return m_loading; }
    // The node data of the first node; nullptr after a failed read or write.
    config::TCustomNodeData* EditedData() const { return m_data; }
    const config::TListNodes& Nodes() const { return *m_nodes; }
    QTabWidget* PageControl() const { return m_pageControl; }
    QWidget* tsMain() const { return m_tsMain; }

protected:
    // Forgets the edited node data after a failed read or write, so later
    // writes of the frame do nothing until it is initialised again.
    void DropEditedData() { m_data = nullptr; }
    // Logs "<Class>.<operation>: Exception" for a failure the frame absorbs.
    static void LogException(const char* where);

    bool m_membershipChanged = false;

private:
    std::unique_ptr<config::TListNodes> m_nodes;
    config::TCustomNodeData* m_data = nullptr;
    bool m_several = false;
    bool m_loading = false;
    TFrameChangeCallback m_onChange;
    QWidget* m_focusControl = nullptr;
    QTabWidget* m_pageControl = nullptr;
    QWidget* m_tsMain = nullptr;
};
