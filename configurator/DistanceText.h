// Distances in metres as the sensor frames show and read them: the user's
// locale (its decimal separator), general formatting without grouping.
#pragma once

#include <QString>

QString DistanceToText(double metres);
// fallback when the text is not a number (empty, a lone sign, letters).
double TextToDistance(const QString& text, double fallback);
// The locale's decimal separator, the one the distance edits accept.
QChar DistanceSeparator();
