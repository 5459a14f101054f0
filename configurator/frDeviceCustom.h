// TFrmDeviceCustom: base of the property frames shown in the configurator's
// frame place for the selected tree node. A frame edits one node (single
// mode) or several nodes of one kind at once (several-objects mode, opened
// with Properties on a selection).
//
// The window drives every frame the same way (TPropertyFrame): it creates the
// frame through the class the node data names and runs Init; Init again for
// the next node of the same class (single mode only, after Apply);
// CheckValidData before leaving a node, saving or closing (false: stay);
// Apply when leaving a node and saving. Frames edit the node data in memory
// and call the change callback (the controller's SetChanged); only Save
// writes to the platform.
//
// Threads: the user-interface thread only.
#pragma once

#include <string>

#include "config/ListNodes.h"
#include "configurator/PropertyFrame.h"

class QLineEdit;
class QTabWidget;
class QTreeWidgetItem;

namespace config {
class TCustomNodeData;
} // namespace config

class TFrmDeviceCustom : public TPropertyFrame {
    Q_OBJECT

public:
    TFrmDeviceCustom(QWidget* parent, bool multiEdit);
    ~TFrmDeviceCustom() override;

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
    void Init(const config::TListNodes& nodes, TChangeCallback onChange) override;
    void Apply() override;
    virtual void GetSingleParams() {}
    virtual void SetSingleParams();
    virtual void GetCommonParams() {}
    virtual void SetCommonParams() {}
    virtual void NotifyChanged();
    bool CheckValidData() override;
    virtual bool CheckSingleValidData() { return true; }
    virtual bool CheckCommonValidData() { return true; }

    // The name of the frame class (the name node data use to refer to it).
    virtual std::string FrameClassName() const = 0;

    bool Several() const { return Nodes().Count() > 1; }
    bool Loading() const { return m_loading; }
    // The node data of the first node; nullptr after a failed read or write.
    config::TCustomNodeData* EditedData() const { return m_data; }
    QTabWidget* PageControl() const { return m_pageControl; }
    QWidget* tsMain() const { return m_tsMain; }

protected:
    // Forgets the edited node data after a failed read or write, so later
    // writes of the frame do nothing until it is initialised again.
    void DropEditedData() { m_data = nullptr; }
    // Logs "<Class>.<operation>: Exception" for a failure the frame absorbs.
    static void LogException(const char* where);

    // The name edits of the frames: the balloon on an empty name; the check
    // before leaving (an empty name gets the stored caption back, still
    // empty: the operator is told and the frame refuses); the automatic
    // caption for the node's own number (a failure is logged as "where").
    static void ShowEmptyNameBalloon(QLineEdit* edit);
    bool CheckNameEdit(QLineEdit* edit);
    void PutAutoCaption(QLineEdit* edit, const char* where);

    bool m_membershipChanged = false;

private:
    config::TCustomNodeData* m_data = nullptr;
    bool m_loading = false;
    TChangeCallback m_onChange;
    QWidget* m_focusControl = nullptr;
    QTabWidget* m_pageControl = nullptr;
    QWidget* m_tsMain = nullptr;
};
