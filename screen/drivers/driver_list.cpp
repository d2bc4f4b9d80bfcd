// The list of back ends screen_set_mode walks, and the order a PELLIX_DRIVER name gives it.
#include "screen/drivers/driver.h"

#include <iterator>
#include <strings.h>

namespace {

const DisplayDriver* const builtin_drivers[] = {&sdl_driver, &headless_driver};

// The list screen_set_mode walks: the built-in one unless a test replaced it.
struct DriverList {
    const DisplayDriver* const* drivers = builtin_drivers;
    size_t count = std::size(builtin_drivers);
};
DriverList walked;

}  // namespace

std::vector<const DisplayDriver*> display_driver_order(const char* wanted) {
    std::vector<const DisplayDriver*> order;
    if (wanted && *wanted) {
        for (size_t i = 0; i < walked.count; ++i)
            if (strcasecmp(walked.drivers[i]->name, wanted) == 0) order.push_back(walked.drivers[i]);
    }
    for (size_t i = 0; i < walked.count; ++i) {
        // "headless" has no window; it is a stand-in for tests and runs only when named.
        if (walked.drivers == builtin_drivers && walked.drivers[i] == &headless_driver) continue;
        order.push_back(walked.drivers[i]);
    }
    return order;
}

void screen_set_driver_list(const DisplayDriver* const* drivers, size_t count) {
    walked = drivers ? DriverList{drivers, count} : DriverList{};
}
