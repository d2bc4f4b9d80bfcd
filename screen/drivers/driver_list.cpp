// The list of back ends screen_set_mode walks, and the order a PELLIX_DRIVER name gives it.
#include "screen/drivers/driver.h"

#include <iterator>
#include <strings.h>

namespace {

const DisplayDriver* const builtin_drivers[] = {&sdl_driver, &headless_driver};
const DisplayDriver* const* driver_list = builtin_drivers;
size_t driver_count = std::size(builtin_drivers);

}  // namespace

std::vector<const DisplayDriver*> display_driver_order(const char* wanted) {
    std::vector<const DisplayDriver*> order;
    if (wanted && *wanted) {
        for (size_t i = 0; i < driver_count; ++i)
            if (strcasecmp(driver_list[i]->name, wanted) == 0) order.push_back(driver_list[i]);
    }
    for (size_t i = 0; i < driver_count; ++i) {
        // "headless" has no window; it is a stand-in for tests and runs only when named.
        if (driver_list == builtin_drivers && driver_list[i] == &headless_driver) continue;
        order.push_back(driver_list[i]);
    }
    return order;
}

void screen_set_driver_list(const DisplayDriver* const* drivers, size_t count) {
    if (drivers) {
        driver_list = drivers;
        driver_count = count;
    } else {
        driver_list = builtin_drivers;
        driver_count = std::size(builtin_drivers);
    }
}
