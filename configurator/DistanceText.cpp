/*
 * Formats and parses metres with the user's default locale and grouping off in both directions, so
 * text written by DistanceToText reads back through TextToDistance.
 */
#include "configurator/DistanceText.h"

#include <QLocale>

#include <cmath>

namespace {

QLocale NumberLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

QString DistanceToText(double metres) {
    return NumberLocale().toString(metres, 'g', 15);
}

double TextToDistance(const QString& text, double fallback) {
    bool ok = false;
    const double value = NumberLocale().toDouble(text.trimmed(), &ok);
    // Text that does not parse, or parses to a non-finite value, gives fallback.
    return ok && std::isfinite(value) ? value : fallback;
}

QChar DistanceSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}
