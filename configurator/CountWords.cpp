#include "configurator/CountWords.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "support/Translate.h"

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
        return N_(" элемент выбран.");
    case 2:
        return N_(" элемента выбрано.");
    default:
        return N_(" элементов выбрано.");
    }
}

const char* MetreWord(double length) {
    // Only the last digit counts (11 gives "метр"), as the frame has always
    // shown it. A length beyond any real perimeter is simply "метров".
    if (!std::isfinite(length) || std::fabs(length) >= 1e15)
        return N_("метров");
    const std::int64_t last = std::llabs(static_cast<std::int64_t>(std::trunc(length))) % 10;
    if (last == 1)
        return N_("метр");
    if (last >= 2 && last <= 4)
        return N_("метра");
    return N_("метров");
}
