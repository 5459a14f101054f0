// TFormPerimSensor: the sensor frame. Name and address as in the name frame,
// plus the distance from the previous sensor in metres, kept within the
// limits the sensor's node data carries. With several sensors selected only
// a common distance can be set, and only a valid one typed is written.
//
// Threads: the user-interface thread only.
#pragma once

#include "configurator/frDeviceSimple.h"

class TNumberEdit;

class TFormPerimSensor : public TFrmDeviceSimple {
    Q_OBJECT

public:
    TFormPerimSensor(QWidget* parent, bool multiEdit);
    std::string FrameClassName() const override;

    bool DataSingleChanged() override;
    bool DataCommonChanged() override { return m_distanceEdited; }
    void GetSingleParams() override;
    void SetSingleParams() override;
    void GetCommonParams() override;
    void SetCommonParams() override;
    bool CheckSingleValidData() override;
    bool CheckCommonValidData() override;

    // Whether the distance edit holds a distance within the limits of the
    // edited sensor (the first one in several-objects mode).
    bool DistanceValid() const;

    TNumberEdit* LengthEdit() const { return m_lengthEdit; }

private:
    void LengthEditChange();

    QLabel* m_lengthLabel = nullptr;
    TNumberEdit* m_lengthEdit = nullptr;
    QLabel* m_lbPerimeter = nullptr;
    QLabel* m_lbFromBegin = nullptr;
    bool m_distanceEdited = false;
};
