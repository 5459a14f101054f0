/*
 * Implements the shared base of the node property frames: a tab widget with one main page, plus
 * the Init, Apply and CheckValidData cycle. That cycle calls the single-node hooks or the
 * several-node hooks depending on how many nodes were passed. Init keeps the first node's data,
 * fills the controls with the loading flag set, and only then stores the change callback, so
 * filling the controls never reports a change. Apply writes only when DataChanged allows it. Read
 * or write failures are caught and logged, and they clear the edited data so later writes do
 * nothing.
 */
#include "configurator/frDeviceCustom.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <string>

#include "config/NodeData.h"
#include "configurator/BalloonHint.h"
#include "configurator/FrameHost.h"
#include "configurator/TreeNodeData.h"
#include "support/DriverLog.h"
#include "support/Translate.h"

TFrmDeviceCustom::TFrmDeviceCustom(QWidget* parent, bool multiEdit)
    : TPropertyFrame(parent, multiEdit) {
    setObjectName(QStringLiteral("FrmDeviceCustom"));
    resize(451, 304);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pageControl = new QTabWidget(this);
    m_pageControl->setObjectName(QStringLiteral("PageControl"));
    m_tsMain = new QWidget;
    m_tsMain->setObjectName(QStringLiteral("tsMain"));
    m_pageControl->addTab(m_tsMain, QString());
    layout->addWidget(m_pageControl);
    // DefaultPage is virtual, but this call runs inside the base constructor, so it always
    // resolves to this class's version and selects the main page, never a subclass override.
    m_pageControl->setCurrentWidget(DefaultPage());
}

TFrmDeviceCustom::~TFrmDeviceCustom() = default;

void TFrmDeviceCustom::LogException(const char* where) {
    WriteDriverLog(std::string(where) + ": Exception");
}

void TFrmDeviceCustom::ShowEmptyNameBalloon(QLineEdit* edit) {
    ShowBalloonHint(edit, 2, Translate("Внимание"),
                    Translate("Наименование не может быть пустым."));
}

bool TFrmDeviceCustom::CheckNameEdit(QLineEdit* edit) {
    // With no edited data there is no stored caption to restore, so an empty edit goes straight to
    // the message and the check fails.
    if (edit->text().isEmpty() && m_data)
        edit->setText(QString::fromStdString(m_data->GetCaption()));
    if (edit->text().isEmpty()) {
        ShowText(Translate("Не заполнено название"));
        return false;
    }
    return true;
}

void TFrmDeviceCustom::PutAutoCaption(QLineEdit* edit, const char* where) {
    try {
        if (m_data)
            edit->setText(QString::fromStdString(m_data->ExpandCaption(-1)));
    } catch (...) {
        // The data is dropped before logging, so later SetSingleParams and PutAutoCaption calls
        // skip their writes until Init runs again.
        DropEditedData();
        LogException(where);
    }
}

void TFrmDeviceCustom::Init(const config::TListNodes& nodes, TChangeCallback onChange) {
    // The nodes now, the change callback only once the controls are filled.
    TPropertyFrame::Init(nodes, nullptr);
    // An empty node list leaves m_data null, and every helper that reads or writes it then does
    // nothing.
    m_data = nodes.Empty() ? nullptr : NodeDataOf(nodes[0]);
    // While this flag is set, the handlers fired by the subclasses' Get*Params are ignored by
    // ChangeNodeText, ChangeNodeIcon, DataChanged and NotifyChanged.
    m_loading = true;
    if (Several()) {
        m_pageControl->setTabText(m_pageControl->indexOf(m_tsMain), Translate("Общие"));
        GetCommonParams();
    } else {
        m_pageControl->setTabText(m_pageControl->indexOf(m_tsMain), Translate("Основные"));
        GetSingleParams();
    }
    m_loading = false;
    m_onChange = std::move(onChange);
}

void TFrmDeviceCustom::ChangeNodeText(const QString& text) {
    if (m_loading)
        return;
    try {
        // All the frame's tree nodes get the same text, so in several mode every selected node is
        // renamed alike.
        for (QTreeWidgetItem* node : Nodes().Items())
            node->setText(0, text);
    } catch (...) {
        LogException("TFrmDeviceCustom.ChangeNodeText");
    }
}

void TFrmDeviceCustom::ChangeNodeIcon(int imageIndex) {
    if (m_loading)
        return;
    try {
        IFrameHost* host = CurrentFrameHost();
        for (QTreeWidgetItem* node : Nodes().Items())
            node->setIcon(0, host ? host->TreeIcon(imageIndex) : QIcon());
    } catch (...) {
        LogException("TFrmDeviceCustom.ChangeNodeIcon");
    }
}

void TFrmDeviceCustom::ShowText(const QString& text) {
    QMessageBox::information(window(), window()->windowTitle(), text);
}

bool TFrmDeviceCustom::DataChanged() {
    if (m_loading)
        return false;
    return Several() ? DataCommonChanged() : DataSingleChanged();
}

QWidget* TFrmDeviceCustom::DefaultPage() {
    return m_tsMain;
}

void TFrmDeviceCustom::ReloadParams() {
    if (Several())
        GetCommonParams();
    else
        GetSingleParams();
}

void TFrmDeviceCustom::Apply() {
    // Because the base Data*Changed hooks return true, every Apply outside loading writes unless a
    // subclass reports no change.
    if (!DataChanged())
        return;
    if (Several())
        SetCommonParams();
    else
        SetSingleParams();
}

void TFrmDeviceCustom::SetSingleParams() {
    try {
        if (m_data)
            m_data->SetModified(true);
    } catch (...) {
        DropEditedData();
        LogException("TFrmDeviceCustom.SetSingleParams");
    }
}

void TFrmDeviceCustom::NotifyChanged() {
    // m_onChange stays empty until Init has finished, so nothing is reported before then.
    if (!m_loading && m_onChange && DataChanged())
        m_onChange();
}

bool TFrmDeviceCustom::CheckValidData() {
    return Several() ? CheckCommonValidData() : CheckSingleValidData();
}
