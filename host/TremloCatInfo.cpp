/*
 * Sets the Tremlo catalogue object's driver class, type code, update directory and single version.
 */
#include "host/TremloCatInfo.h"

TTremloCatInfo::TTremloCatInfo() : TDriverInfo(kTremloCatInfoClass) {
    DriverClassId = CLSID_TremloDrvClass;
    TypeCode = kTremloDriverTypeCode;
    UpdatesDir = "Drivers\\Tremlo\\Updates";
    Version = "1.0.1";
    Versions = {"1.0.1"};
}
