// A clock of the test's own beneath the screen layer's waits: while a TestWaitClock lives,
// every sleep of wait_ms, wait_key and key_get takes no real time. It moves the clock on by
// its length and then runs the test's hook, which may post keys or look at the screen as a
// player would at that moment of the wait. A clock made while another lives takes over
// until it ends; make and end them on the test's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TestWaitClock {
public:
    // Runs on the thread that sleeps, with the screen lock released, after each sleep, with
    // the clock's reading once the sleep is over.
    using Hook = std::function<void(int64_t now_ms)>;

    explicit TestWaitClock(Hook after_sleep = {});
    ~TestWaitClock();
    TestWaitClock(const TestWaitClock&) = delete;
    TestWaitClock& operator=(const TestWaitClock&) = delete;

    // Milliseconds slept since the clock was made.
    int64_t now_ms() const { return now_ms_.load(); }

private:
    static void sleep(int32_t ms);
    Hook after_sleep_;
    TestWaitClock* previous_;  // the clock this one stands in for while it lives, or null
    std::atomic<int64_t> now_ms_{0};
};

// A hook that posts `code` into the key ring at the first sleep that ends at or after
// `at_ms`, as a key pressed then; once.
TestWaitClock::Hook key_at(int64_t at_ms, int32_t code);
