/*
 * Edits one perimeter sensor, or several at once, adding a distance-from-previous-sensor field to
 * the name and address that TFrmDeviceSimple handles. Every text change runs LengthEditChange,
 * which shows or hides a hint with the limits, records whether a common distance was typed and
 * reports the edit. The Get and Set methods copy between the edit and the sensor's node data,
 * calling the base class first in the single case. The Check methods repair or clear an
 * out-of-range entry before it can be written.
 */
#include "configurator/PerimSensor.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidgetItem>

#include "config/DeviceNodeData.h"
#include "config/NodeClass.h"
#include "configurator/BalloonHint.h"
#include "configurator/DistanceText.h"
#include "configurator/NumberEdit.h"
#include "configurator/TreeNodeData.h"
#include "support/Translate.h"

namespace {

config::TDeviceNodeData* AsDevice(config::TCustomNodeData* data) {
    return dynamic_cast<config::TDeviceNodeData*>(data);
}

} // namespace

TFormPerimSensor::TFormPerimSensor(QWidget* parent, bool multiEdit)
    : TFrmDeviceSimple(parent, multiEdit) {
    setObjectName(QStringLiteral("FormPerimSensor"));
    QWidget* page = tsMain();
    m_lengthLabel = new QLabel(Translate("Расстояние от предыдущего датчика, метров (0-5):"), page);
    m_lengthLabel->setObjectName(QStringLiteral("LengthLabel"));
    m_lengthLabel->move(16, 123);
    m_lengthLabel->adjustSize();
    m_lengthEdit = new TNumberEdit(page);
    m_lengthEdit->setObjectName(QStringLiteral("LengthEdit"));
    m_lengthEdit->setGeometry(24, 142, 45, 21);
    m_lengthEdit->setMaxLength(4);
    // This text is set before the textChanged connection at the end of the constructor, so it
    // raises no hint and reports no change.
    m_lengthEdit->setText(QStringLiteral("5"));
    // The separator the operator's locale reads numbers with, so that what
    // can be typed can also be read back.
    m_lengthEdit->SetSeparator(DistanceSeparator());
    m_lbPerimeter = new QLabel(Translate("Входит в периметр:"), page);
    m_lbPerimeter->setObjectName(QStringLiteral("lbPerimeter"));
    m_lbPerimeter->move(16, 169);
    m_lbPerimeter->setEnabled(false);
    m_lbPerimeter->hide();
    m_lbFromBegin = new QLabel(Translate("Расстояние от начала периметра:"), page);
    m_lbFromBegin->setObjectName(QStringLiteral("lbFromBegin"));
    m_lbFromBegin->move(16, 188);
    m_lbFromBegin->setEnabled(false);
    m_lbFromBegin->hide();
    connect(m_lengthEdit, &QLineEdit::textChanged, this, [this] { LengthEditChange(); });
}

std::string TFormPerimSensor::FrameClassName() const {
    return std::string(config::frame_class::kFormPerimSensor);
}

bool TFormPerimSensor::DistanceValid() const {
    const config::TDeviceNodeData* sensor = AsDevice(EditedData());
    if (!sensor)
        return false;
    // The second argument is one above MaxValue, so if that is what comes back, the text counts as
    // invalid.
    const double value = TextToDistance(m_lengthEdit->text(), sensor->MaxValue() + 1);
    return sensor->MinValue() <= value && value <= sensor->MaxValue();
}

void TFormPerimSensor::LengthEditChange() {
    const bool empty = m_lengthEdit->text().isEmpty();
    // In several-objects mode an empty edit is accepted without a hint; with limits 0 to 5, "7"
    // shows the hint and "3" hides it.
    const bool quiet = DistanceValid() || (Several() && empty);
    if (quiet) {
        HideBalloonHint();
    } else {
        const config::TDeviceNodeData* sensor = AsDevice(EditedData());
        // Without a sensor the hint reads 0 to 0.
        const double low = sensor ? sensor->MinValue() : 0.0;
        const double high = sensor ? sensor->MaxValue() : 0.0;
        ShowBalloonHint(m_lengthEdit, 2, Translate("Внимание"),
                        Translate("Расстояние должно быть в пределах от ") + DistanceToText(low) +
                            Translate(" до ") + DistanceToText(high) + Translate(" м."));
    }
    // Any non-empty text counts as a typed common distance for DataCommonChanged.
    m_distanceEdited = !empty;
    NotifyChanged();
}

void TFormPerimSensor::GetSingleParams() {
    TFrmDeviceSimple::GetSingleParams();
    try {
        config::TDeviceNodeData* sensor = AsDevice(EditedData());
        if (!sensor)
            return;
        // This setText runs LengthEditChange too, so the hint and the change report follow the
        // loaded value.
        m_lengthEdit->setText(DistanceToText(sensor->Value()));
    } catch (...) {
        LogException("TFormPerimSensor.GetSingleParams");
        ShowText(Translate("Ошибка при чтении параметров."));
    }
}

void TFormPerimSensor::GetCommonParams() {
    try {
        m_edName->clear();
        m_edName->setEnabled(false);
        m_sbAutoCaption->setEnabled(false);
        m_cbAddr->clear();
        m_cbAddr->setEnabled(false);
        // Clearing runs LengthEditChange with empty text, which raises no hint while Several()
        // holds.
        m_lengthEdit->clear();
    } catch (...) {
        LogException("TFormPerimSensor.GetCommonParams");
        ShowText(Translate("Ошибка при чтении параметров."));
    }
    // Reset after the clear, so the frame starts with no common distance edited.
    m_distanceEdited = false;
}

bool TFormPerimSensor::CheckSingleValidData() {
    try {
        bool valid = CheckNameEdit(m_edName);
        // Invalid entries are repaired rather than refused: the stored value replaces them, and
        // only if that is also out of limits does the default replace it, and then the default's
        // validity counts. With limits 0 to 5, typed 9 and stored 3, the edit shows 3 and the
        // answer rests on the name check alone.
        if (!DistanceValid()) {
            config::TDeviceNodeData* sensor = AsDevice(EditedData());
            if (!sensor)
                return false;
            m_lengthEdit->setText(DistanceToText(sensor->Value()));
            if (!DistanceValid()) {
                m_lengthEdit->setText(DistanceToText(sensor->DefaultValue()));
                valid = valid && DistanceValid();
            }
        }
        return valid;
    } catch (...) {
        ShowText(Translate("Ошибка в параметрах"));
        LogException("TFormPerimSensor.CheckSingleValidData");
        return false;
    }
}

bool TFormPerimSensor::CheckCommonValidData() {
    // Always accepts. Clearing invalid text runs LengthEditChange, which resets m_distanceEdited,
    // so DataCommonChanged then answers false.
    if (!DistanceValid() && !m_lengthEdit->text().isEmpty())
        m_lengthEdit->clear();
    return true;
}

bool TFormPerimSensor::DataSingleChanged() {
    try {
        config::TDeviceNodeData* sensor = AsDevice(EditedData());
        if (!sensor)
            return false;
        if (QString::fromStdString(sensor->GetCaption()) != m_edName->text())
            return true;
        // The address counts only while the combo has an entry selected.
        if (m_cbAddr->currentIndex() >= 0 && SelectedAddress() != sensor->Number())
            return true;
        // The text is read with DefaultValue as the second argument, the same way SetSingleParams
        // writes it.
        return TextToDistance(m_lengthEdit->text(), sensor->DefaultValue()) != sensor->Value();
    } catch (...) {
        LogException("TFormPerimSensor.DataSingleChanged");
        ShowText(Translate("Ошибка при узменении параметров."));
        // A failure is answered as a change.
        return true;
    }
}

void TFormPerimSensor::SetSingleParams() {
    // The base class writes name and address first.
    TFrmDeviceSimple::SetSingleParams();
    try {
        if (config::TDeviceNodeData* sensor = AsDevice(EditedData()))
            sensor->SetValue(TextToDistance(m_lengthEdit->text(), sensor->DefaultValue()));
    } catch (...) {
        LogException("TFormPerimSensor.SetSingleParams");
        ShowText(Translate("Ошибка при записи параметров."));
    }
}

void TFormPerimSensor::SetCommonParams() {
    try {
        // Every selected node gets the same text, each read with its own DefaultValue, and is
        // marked modified; nodes that are not device data are skipped.
        for (QTreeWidgetItem* node : Nodes().Items()) {
            config::TDeviceNodeData* sensor = AsDevice(NodeDataOf(node));
            if (!sensor)
                continue;
            sensor->SetValue(TextToDistance(m_lengthEdit->text(), sensor->DefaultValue()));
            sensor->SetModified(true);
        }
    } catch (...) {
        LogException("TFormPerimSensor.SetCommonParams");
        ShowText(Translate("Ошибка при записи параметров."));
    }
    m_distanceEdited = false;
}
