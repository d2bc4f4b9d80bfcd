// The test clock beneath the screen layer's waits: wait_sleep pointed at a sleep that only
// moves a counter.
#include "tests/support/wait_clock.h"

#include "screen/screen.h"
#include "screen/drivers/back_end.h"
#include "screen/system.h"
#include "screen/wait_sleep.h"

#include <memory>

namespace {

// The clock the sleep moves: the one made last of those alive.
std::atomic<TestWaitClock*> current{nullptr};

}  // namespace

TestWaitClock::TestWaitClock(Hook after_sleep)
    : after_sleep_(std::move(after_sleep)), previous_(current.exchange(this)) {
    wait_sleep = sleep;
}

TestWaitClock::~TestWaitClock() {
    current = previous_;
    if (!previous_) wait_sleep = system_sleep_ms;
}

void TestWaitClock::sleep(int32_t ms) {
    TestWaitClock* clock = current;
    // No yield: on a machine whose cores are all busy, each would give the processor away for
    // a whole time slice, and a thousand typed keys would take seconds.
    const int64_t now = clock->now_ms_ += ms;
    if (clock->after_sleep_) clock->after_sleep_(now);
}

TestWaitClock::Hook key_at(int64_t at_ms, int32_t code) {
    auto posted = std::make_shared<bool>(false);
    return [=](int64_t now) {
        if (*posted || now < at_ms) return;
        *posted = true;
        screen_lock();
        key_post(code);
        screen_unlock();
    };
}
