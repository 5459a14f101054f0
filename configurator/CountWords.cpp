#include "configurator/CountWords.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// 1 for ...1, 2 for ...2..4, 0 otherwise; the teens always take the plural.
int AgreementForm(std::int64_t count) {
    const std::int64_t n = std::llabs(count);
    if ((n / 10) % 10 == 1)
        return 0;
    const std::int64_t last = n % 10;
    if (last == 1)
        return 1;
    if (last >= 2 && last <= 4)
        return 2;
    return 0;
}

} // namespace

const char* SelectedCountWord(int count) {
    switch (AgreementForm(count)) {
    case 1:
        return " элемент выбран.";
    case 2:
        return " элемента выбрано.";
    default:
        return " элементов выбрано.";
    }
}

const char* MetreWord(double length) {
    // Only the last digit counts (11 gives "метр"), as the frame has always
    // shown it. A length beyond any real perimeter is simply "метров".
    if (!std::isfinite(length) || std::fabs(length) >= 1e15)
        return "метров";
    const std::int64_t last = std::llabs(static_cast<std::int64_t>(std::trunc(length))) % 10;
    if (last == 1)
        return "метр";
    if (last >= 2 && last <= 4)
        return "метра";
    return "метров";
}
