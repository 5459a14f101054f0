// TFrmDevicePerimeter: the perimeter (zone) frame: its name, which sensors
// belong to it and in which order. Free sensors on the left, the perimeter's
// sensors in order on the right, buttons to move them across and to reorder
// them, and the perimeter's length. TFormTremloPerimeter fills the lists
// from this driver's tree and shows the length.
//
// Moving sensors across writes the membership to the node data at once;
// reordering and renaming are written when the frame applies.
//
// Threads: the user-interface thread only.
#pragma once

#include "configurator/frDeviceCustom.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QToolBar;
class QToolButton;
class TSensorListModel;

class TFrmDevicePerimeter : public TFrmDeviceCustom {
    Q_OBJECT

public:
    TFrmDevicePerimeter(QWidget* parent, bool multiEdit);
    std::string FrameClassName() const override;

    void SetSingleParams() override;
    bool DataSingleChanged() override;
    bool CheckSingleValidData() override;

    virtual void MoveSelected(QListView* source, QListView* target);
    virtual void FillAvailableList() {}
    virtual void ShowPerimeterLength() {}
    void FillPerimeterList();
    void UpdateOrderButtons();

    void btnUpClick();
    void btnDownClick();
    void lbDblClick(QListView* source);
    void lbClick(QListView* list);

    QLineEdit* edName() const { return m_edName; }
    QLineEdit* cbAddr() const { return m_cbAddr; }
    QListView* lbAvaible() const { return m_lbAvaible; }
    QListView* lbSelected() const { return m_lbSelected; }
    TSensorListModel* AvailableModel() const { return m_available; }
    TSensorListModel* SelectedModel() const { return m_selected; }
    QLabel* DistanceHint() const { return m_distanceHint; }
    QToolButton* tbUp() const { return m_tbUp; }
    QToolButton* tbDown() const { return m_tbDown; }
    QToolButton* tbToRight() const { return m_tbToRight; }
    QToolButton* tbToLeft() const { return m_tbToLeft; }
    bool MembershipChanged() const { return m_membershipChanged; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void edNameChange();
    void sbAutoCaptionClick();
    void cbFilterChange();
    void paMainResize();
    // Selected rows of a list, top to bottom.
    static std::vector<int> SelectedRows(QListView* list);
    void DisableButtons();
    // Moves the selected sensors of the right list one place up or down.
    void MoveSelectedOnePlace(bool up);

    QLabel* m_lFilter = nullptr;
    QComboBox* m_cbFilter = nullptr;
    QLineEdit* m_edName = nullptr;
    QToolButton* m_sbAutoCaption = nullptr;
    QLineEdit* m_cbAddr = nullptr;
    QLabel* m_distanceHint = nullptr;
    QLabel* m_lblNoCommonProp = nullptr;
    QWidget* m_paMain = nullptr;
    QWidget* m_paAvaible = nullptr;
    QWidget* m_paSelected = nullptr;
    QWidget* m_paPanel = nullptr;
    QToolBar* m_toolBar = nullptr;
    QListView* m_lbAvaible = nullptr;
    QListView* m_lbSelected = nullptr;
    TSensorListModel* m_available = nullptr;
    TSensorListModel* m_selected = nullptr;
    QToolButton* m_tbUp = nullptr;
    QToolButton* m_tbDown = nullptr;
    QToolButton* m_tbToRight = nullptr;
    QToolButton* m_tbToLeft = nullptr;
    // Number of the panel whose sensors are offered; -1 = every panel.
    int m_filter = -1;
    bool m_inClick = false;
};

class TFormTremloPerimeter : public TFrmDevicePerimeter {
    Q_OBJECT

public:
    TFormTremloPerimeter(QWidget* parent, bool multiEdit);
    std::string FrameClassName() const override;

    void GetSingleParams() override;
    void FillAvailableList() override;
    void ShowPerimeterLength() override;
};
