// TFrmDeviceSimple: the name-and-address frame. The operator types the
// object's name (the tree follows at once, and an empty name is warned about
// in a balloon), takes the automatic caption with one click, and sees the
// object's number; TFrmDeviceSimple2 lets the number be chosen from the free
// numbers of the folder instead, the own number shown bold and green.
//
// Threads: the user-interface thread only.
#pragma once

#include <QComboBox>

#include "configurator/frDeviceCustom.h"

class QLabel;
class QLineEdit;
class QToolButton;

// The address list: the numbers that are in use (the own one) are drawn bold
// and green, the free ones plainly; also in the closed box. The list is
// filled anew each time it opens.
class TAddrComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TAddrComboBox(QWidget* parent = nullptr);
    // Whether the number is in use by the folder (drawn bold and green).
    std::function<bool(int)> IsNumberUsed;
    // Called before the list opens (cbAddrDropDown).
    std::function<void()> OnDropDown;

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TFrmDeviceSimple : public TFrmDeviceCustom {
    Q_OBJECT

public:
    TFrmDeviceSimple(QWidget* parent, bool multiEdit);
    std::string FrameClassName() const override;

    void Init(const config::TListNodes& nodes, TChangeCallback onChange) override;
    void GetSingleParams() override;
    void SetSingleParams() override;
    bool DataSingleChanged() override;
    bool DataCommonChanged() override { return m_nameEdited; }
    bool CheckSingleValidData() override;
    virtual void FillAddrList(config::TCustomNodeData* data);

    QLineEdit* edName() const { return m_edName; }
    QToolButton* sbAutoCaption() const { return m_sbAutoCaption; }
    QLabel* AddrLabel() const { return m_addrLabel; }
    TAddrComboBox* cbAddr() const { return m_cbAddr; }

protected:
    void edNameChange();
    void sbAutoCaptionClick();
    void cbAddrChange();
    void cbAddrDropDown();
    // The number the address list shows (0 when it shows none).
    int SelectedAddress() const;

    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_edName = nullptr;
    QToolButton* m_sbAutoCaption = nullptr;
    QLabel* m_addressLabel = nullptr;
    QLabel* m_addrLabel = nullptr;
    TAddrComboBox* m_cbAddr = nullptr;
    bool m_nameEdited = false;
};

class TFrmDeviceSimple2 : public TFrmDeviceSimple {
    Q_OBJECT

public:
    TFrmDeviceSimple2(QWidget* parent, bool multiEdit);
    std::string FrameClassName() const override;
    bool DataSingleChanged() override;
};
