// Waits and the clock on the headless back end: how long each wait lasts, which keys end it
// and which it leaves pending. Durations are checked against lower bounds and generous upper
// bounds only, so a busy machine cannot make these tests fail.
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <functional>
#include <thread>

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

// Runs `wait` on this thread while another thread sends `release` every 300 ms until the
// wait is over (a single send could land in wait_key's dropping phase on a slow machine and
// be dropped too). Returns how long the wait lasted.
double wait_released_by(const std::function<void()>& wait, const std::function<void()>& release) {
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread sender([&] {
        while (!done) {
            for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) release();
        }
    });
    wait();
    const double ms = elapsed_ms(start);
    done = true;
    sender.join();
    return ms;
}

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

TEST_F(Wait, PendingKeyEndsLongWaitsAndStaysPending) {
    press('k');
    // A run of waits, as the credits make, all return at once while the key is unread.
    EXPECT_LT(time_ms([] { wait_ms(1000); }), at_once_ms);
    EXPECT_LT(time_ms([] { for (int i = 0; i < 5; ++i) wait_ms(1000); }), at_once_ms);
    // wait_ms(100) looks once, at its start.
    EXPECT_LT(time_ms([] { for (int i = 0; i < 10; ++i) wait_ms(100); }), at_once_ms);
    EXPECT_EQ(key_read(), "k");
    EXPECT_EQ(key_read(), "");
}

// wait_ms(100) looks at the ring only at its start: a key that comes 25 ms later lets it run
// its full time and stays pending. Should this thread be held up past those 25 ms before the
// look, the key is seen there and the wait ends at once, so such a try is made again.
TEST_F(Wait, KeyInTheLastFiftyMillisecondsDoesNotEndTheWait) {
    double longest = 0;
    for (int attempt = 0; attempt < 5 && longest < 100; ++attempt) {
        while (key_read() != "") {
        }
        std::atomic<bool> waiting{false};
        std::thread poster([&] {
            while (!waiting) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            headless_key('k');
        });
        const auto start = Clock::now();
        waiting = true;
        wait_ms(100);
        longest = std::max(longest, elapsed_ms(start));
        poster.join();
    }
    EXPECT_GE(longest, 100);
    headless_sync();
    EXPECT_EQ(key_read(), "k");
}

TEST_F(Wait, ShortWaitsIgnoreKeys) {
    press('k');
    EXPECT_GE(time_ms([] { wait_ms(99); }), 99);
    EXPECT_GE(time_ms([] { wait_ms(60); }), 60);
    EXPECT_EQ(key_read(), "k");
}

TEST_F(Wait, ZeroAndNegativeWaitsReturnAtOnce) {
    press('k');
    for (int32_t ms : {0, -2, -5, -1000, INT32_MIN}) {
        EXPECT_LT(time_ms([ms] { wait_ms(ms); }), at_once_ms) << ms;
    }
    EXPECT_EQ(key_read(), "k");  // none of them touched the pending key
}

TEST_F(Wait, WaitKeyDropsPendingKeysAndWaitsForAFreshOne) {
    const std::function<void()> forms[] = {wait_key, [] { wait_ms(-1); }};
    for (const auto& form : forms) {
        for (int32_t code : {'a', 'b', 'c'}) headless_key(code);
        headless_sync();
        // Three drops cost 20 ms each; the fresh key comes 300 ms after the start.
        const double took = wait_released_by(form, [] { headless_key('z'); });
        EXPECT_GE(took, 300);
        EXPECT_LT(took, 10000);
        headless_sync();
        EXPECT_EQ(key_read(), "z");  // the key that ended the wait is left for the caller
        while (key_read() == "z") {
        }  // later sends of the releasing thread, if any
        EXPECT_EQ(key_hit(), 0);
    }
}

TEST_F(Wait, KeyGetTakesTwentyMillisecondsEvenWithAKeyPending) {
    press('a');
    press(257);
    int32_t first = 0, second = 0;
    EXPECT_GE(time_ms([&] { first = key_get(); }), 20);
    EXPECT_GE(time_ms([&] { second = key_get(); }), 20);
    EXPECT_EQ(first, 'a');
    EXPECT_EQ(second, 257);  // extended keys come as their codes, not as text
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(Wait, KeyGetWaitsForAKey) {
    int32_t code = 0;
    const double took = wait_released_by([&] { code = key_get(); }, [] { headless_key('q'); });
    EXPECT_GE(took, 300);
    EXPECT_EQ(code, 'q');
}

TEST_F(Wait, CloseRequestEndsWaitKeyAndReadsAsCloseText) {
    const double took = wait_released_by(wait_key, [] { headless_close_request(); });
    EXPECT_GE(took, 300);
    headless_sync();
    EXPECT_EQ(key_read(), "\xFFX");
}

TEST_F(Wait, MouseClicksNeverEndAWait) {
    std::atomic<bool> done{false};
    std::thread clicker([&] {
        while (!done) {
            headless_button(0, true);
            headless_button(0, false);
            headless_button(1, true);
            headless_button(1, false);
            headless_sync();
        }
    });
    EXPECT_GE(time_ms([] { wait_ms(300); }), 300);
    EXPECT_EQ(key_hit(), 0);

    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        wait_key();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(waited) << "wait_key ended with only clicks sent";
    done = true;
    clicker.join();
    headless_key('e');  // ends the waiter
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(key_read(), "e");
}

TEST_F(Wait, ScreenLockStaysFreeWhileWaiting) {
    // The display thread must keep presenting and posting keys during a wait, so another
    // thread taking the lock every millisecond is hardly ever kept waiting. A wait that held the lock
    // through its sleeps would keep it waiting nearly the whole time.
    const struct {
        const char* name;
        std::function<void()> wait;
        int32_t keys_pending;
        bool ended_by_key;
    } cases[] = {
        {"wait_ms(400)", [] { wait_ms(400); }, 0, false},
        {"wait_ms(90) x 3", [] { wait_ms(90); wait_ms(90); wait_ms(90); }, 15, false},
        {"key_get x 15", [] { for (int i = 0; i < 15; ++i) key_get(); }, 15, false},
        {"wait_key", wait_key, 15, true},  // drops the 15, then waits for a fresh key
    };
    for (const auto& c : cases) {
        screen_lock();
        while (key_take_locked() != 0) {
        }
        for (int32_t k = 0; k < c.keys_pending; ++k) key_post('a' + k);
        screen_unlock();
        std::atomic<bool> done{false};
        double blocked_ms = 0;
        std::thread taker([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto before = Clock::now();
                screen_lock();
                blocked_ms += elapsed_ms(before);
                screen_unlock();
            }
        });
        const auto start = Clock::now();
        if (c.ended_by_key)
            wait_released_by(c.wait, [] { headless_key('z'); });
        else
            c.wait();
        const double waited_ms = elapsed_ms(start);
        done = true;
        taker.join();
        EXPECT_GE(waited_ms, 250) << c.name;
        EXPECT_LT(blocked_ms, waited_ms / 2) << c.name;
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
