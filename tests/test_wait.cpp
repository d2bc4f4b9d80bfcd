// Waits and the clock on the headless back end: how long each wait lasts, which keys end it
// and which it leaves pending. Most run on a test clock, which makes every duration exact;
// the few on the real clock check lower bounds and generous upper bounds only, so a busy
// machine cannot make them fail.
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"
#include "tests/support/wait_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double time_ms(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return elapsed_ms(start);
}

// "At once" for a single call: far below any wait that looks at the clock.
constexpr double at_once_ms = 500;

class Wait : public ::testing::Test {
protected:
    void SetUp() override {
        input_reset_for_tests();
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        headless_sync();
    }
    void TearDown() override {
        screen_set_mode(0, 0, 0, 0, 0);
        input_reset_for_tests();
    }
    static void press(int32_t code) {
        headless_key(code);
        headless_sync();
    }
};

TEST_F(Wait, SleepsWithoutKeysLastAtLeastTheirTime) {
    // From 100 ms up the wait is polled in 50 ms steps with an unpolled remainder; each form
    // must add up to the full time. (Under Wine a sleep is as exact as Linux makes it,
    // whatever timer resolution the program asks Windows for, so a run there cannot show
    // whether the Windows build raises it to 1 ms.)
    for (int32_t ms : {1, 50, 99, 100, 120, 149, 151, 1000}) {
        const double took = time_ms([ms] { wait_ms(ms); });
        EXPECT_GE(took, ms) << ms;
        EXPECT_LT(took, ms + 2000.0) << ms;
    }
}

// On the test clock: how long each wait lasts, and when a key that comes during it ends it.
// A long wait looks at the key ring every 50 ms and sleeps its last 1 to 50 ms without
// looking; a wait under 100 ms never looks. The key is left pending for the caller.
TEST_F(Wait, WhenAKeyEndsAWait) {
    constexpr int64_t before = -1;  // pending before the wait starts
    constexpr int64_t none = -2;
    const struct {
        int32_t ms;
        int64_t key_at;
        int64_t ends_at;
    } cases[] = {
        {1, none, 1}, {50, none, 50}, {99, none, 99}, {100, none, 100}, {120, none, 120},
        {149, none, 149}, {151, none, 151}, {1000, none, 1000},
        {0, none, 0}, {-2, none, 0}, {-5, none, 0}, {-1000, none, 0}, {INT32_MIN, none, 0},
        // A pending key ends a long wait at once and leaves short ones alone.
        {1000, before, 0}, {150, before, 0}, {100, before, 0}, {99, before, 99}, {60, before, 60},
        {0, before, 0}, {-5, before, 0},
        // A key that comes later is seen at the next look ...
        {1000, 25, 50}, {1000, 50, 50}, {1000, 900, 900}, {120, 51, 120},
        // ... unless it falls in the last, unwatched stretch.
        {1000, 901, 1000}, {1000, 999, 1000}, {100, 25, 100}, {151, 101, 151},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait_ms(" << c.ms << "), key at " << c.key_at);
        while (key_read() != "") {
        }
        if (c.key_at == before) press('k');
        int64_t ended = -1;
        {
            TestWaitClock clock(c.key_at >= 0 ? key_at(c.key_at, 'k') : TestWaitClock::Hook{});
            wait_ms(c.ms);
            ended = clock.now_ms();
        }
        EXPECT_EQ(ended, c.ends_at);
        EXPECT_EQ(key_read(), c.key_at == none ? "" : "k");
    }
}

TEST_F(Wait, ARunOfWaitsEndsAtOnceWhileAKeyIsPending) {
    // As the credits make them: one pending key cuts every long wait short and stays.
    press('k');
    TestWaitClock clock;
    for (int i = 0; i < 5; ++i) wait_ms(1000);
    for (int i = 0; i < 10; ++i) wait_ms(100);
    EXPECT_EQ(clock.now_ms(), 0);
    EXPECT_EQ(key_read(), "k");
    EXPECT_EQ(key_read(), "");
}

TEST_F(Wait, WaitKeyDropsPendingKeysAndWaitsForAFreshOne) {
    const std::function<void()> forms[] = {wait_key, [] { wait_ms(-1); }};
    for (const auto& form : forms) {
        for (int32_t code : {'a', 'b', 'c'}) headless_key(code);
        headless_sync();
        TestWaitClock clock(key_at(300, 'z'));
        form();
        // Seen within one look of the ring after it came.
        EXPECT_GE(clock.now_ms(), 300);
        EXPECT_LE(clock.now_ms(), 350);
        EXPECT_EQ(key_read(), "z");  // the key that ended the wait is left for the caller
        EXPECT_EQ(key_hit(), 0);
    }
}

TEST_F(Wait, KeyGetTakesTwentyMillisecondsAfterTheKey) {
    press('a');
    press(257);
    TestWaitClock clock(key_at(300, 'q'));
    EXPECT_EQ(key_get(), 'a');
    EXPECT_EQ(clock.now_ms(), 20);
    EXPECT_EQ(key_get(), 257);  // extended keys come as their codes, not as text
    EXPECT_EQ(clock.now_ms(), 40);
    // With the ring empty it waits for a key, and still sleeps its 20 ms after taking it.
    EXPECT_EQ(key_get(), 'q');
    EXPECT_GE(clock.now_ms(), 320);
    EXPECT_LE(clock.now_ms(), 340);
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(Wait, CloseRequestEndsWaitKeyAndReadsAsCloseText) {
    bool sent = false;
    TestWaitClock clock([&](int64_t now) {
        if (sent || now < 300) return;
        sent = true;
        headless_close_request();
        headless_sync();
    });
    wait_key();
    EXPECT_GE(clock.now_ms(), 300);
    EXPECT_EQ(key_read(), "\xFFX");
}

TEST_F(Wait, MouseClicksNeverEndAWait) {
    // Clicks of both buttons come in every sleep; only the key sent after 400 ms ends wait_key.
    const auto clicks = [](int64_t) {
        headless_button(0, true);
        headless_button(0, false);
        headless_button(1, true);
        headless_button(1, false);
        headless_sync();
    };
    {
        TestWaitClock clock(clicks);
        wait_ms(300);
        EXPECT_EQ(clock.now_ms(), 300);
        EXPECT_EQ(key_hit(), 0);
    }
    const auto key = key_at(400, 'e');
    TestWaitClock clock([&](int64_t now) {
        clicks(now);
        key(now);
    });
    wait_key();
    EXPECT_GE(clock.now_ms(), 400);
    EXPECT_EQ(key_read(), "e");
}

TEST_F(Wait, ScreenLockIsFreeDuringEverySleep) {
    // The display thread must keep presenting and posting keys during a wait. In every sleep
    // another thread takes the lock and lets it go; a wait that slept holding it would keep
    // that thread waiting until the generous limit.
    const struct {
        const char* name;
        std::function<void()> wait;
        int32_t keys_pending;
    } cases[] = {
        {"wait_ms(400)", [] { wait_ms(400); }, 0},
        {"wait_ms(90) x 3", [] { wait_ms(90); wait_ms(90); wait_ms(90); }, 15},
        {"key_get x 15", [] { for (int i = 0; i < 15; ++i) key_get(); }, 15},
        {"wait_key", wait_key, 15},  // drops the 15, then waits for a fresh key
    };
    for (const auto& c : cases) {
        screen_lock();
        while (key_take_locked() != 0) {
        }
        for (int32_t k = 0; k < c.keys_pending; ++k) key_post('a' + k);
        screen_unlock();
        int32_t sleeps = 0, sleeps_locked = 0;
        // Only wait_key needs it, well after its 15 drops of 20 ms each.
        const auto post_z = key_at(1000, 'z');
        {
            TestWaitClock clock([&](int64_t now) {
                ++sleeps;
                post_z(now);
                if (sleeps_locked > 0) return;  // one held lock is enough to fail; spare the rest
                const auto taken = std::make_shared<std::atomic<bool>>(false);
                std::thread taker([taken] {
                    screen_lock();
                    screen_unlock();
                    *taken = true;
                });
                const auto limit = Clock::now() + std::chrono::seconds(30);
                while (!*taken && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (*taken) {
                    taker.join();
                } else {
                    ++sleeps_locked;
                    taker.detach();  // it gets the lock once the wait lets it go
                }
            });
            c.wait();
        }
        EXPECT_GT(sleeps, 0) << c.name;
        EXPECT_EQ(sleeps_locked, 0) << c.name;
        while (key_read() != "") {
        }
    }
}

TEST_F(Wait, TimerIsTheMonotonicClockInSeconds) {
    auto monotonic = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    // No origin of its own: the value lies between two readings of the clock itself.
    const double before = monotonic();
    const double now = timer_seconds();
    const double after = monotonic();
    EXPECT_GE(now, before - 1e-6);
    EXPECT_LE(now, after + 1e-6);

    const double start = timer_seconds();
    wait_ms(200);
    const double waited = timer_seconds() - start;
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 5.0);

    // It never runs backwards and resolves well below a millisecond in a tight loop.
    double last = timer_seconds();
    bool steady = true, moved_finely = false;
    for (int i = 0; i < 100000; ++i) {
        const double t = timer_seconds();
        if (t < last) steady = false;
        if (t > last && t - last < 1e-4) moved_finely = true;
        last = t;
    }
    EXPECT_TRUE(steady);
    EXPECT_TRUE(moved_finely);
}

TEST(WaitWithoutScreen, ReturnsAtOnce) {
    screen_set_mode(0, 0, 0, 0, 0);
    EXPECT_LT(time_ms([] { for (int i = 0; i < 50; ++i) EXPECT_EQ(key_get(), 0); }), at_once_ms);
    // Nothing could ever end it, so it does not wait.
    EXPECT_LT(time_ms(wait_key), at_once_ms);
    EXPECT_GE(time_ms([] { wait_ms(150); }), 150);
}

}  // namespace
