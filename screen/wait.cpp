// Waiting and timing: sleeps that a key can cut short, waiting for a key, taking key codes
// one by one, and the clock the game paces its frames with. Waiting is by polling the key
// ring; every sleep happens with the screen lock released, so the display thread keeps
// presenting and posting keys meanwhile.
#include "screen/screen_internal.h"
#include "screen/key_ring.h"
#include "screen/system.h"
#include "screen/wait_sleep.h"

WaitSleep wait_sleep = system_sleep_ms;

namespace {

constexpr int32_t key_poll_ms = 50;  // how often the waits look at the key ring
constexpr int32_t key_get_ms = 20;   // key_get's sleep after each look

void sleep_ms(int32_t ms) { wait_sleep(ms); }

// Where timer_seconds reads its time, chosen once per process.
enum class ClockSource : int32_t {
    TickCount = 1,  // whole milliseconds since an arbitrary start, wrapping at 2^32
    Counter = 2,    // the system's monotonic high-resolution counter
};

ClockSource choose_clock_source() {
    return system_counter_usable() ? ClockSource::Counter : ClockSource::TickCount;
}

}  // namespace

void wait_ms(int32_t ms) {
    if (ms == -1) {
        wait_key();
        return;
    }
    if (ms >= 100) {
        // A key pending at any look ends the wait and stays pending for the caller. The last
        // 1 to 50 ms are slept without looking, so a key in them does not shorten the wait.
        while (ms > key_poll_ms) {
            if (key_hit()) return;
            ms -= key_poll_ms;
            sleep_ms(key_poll_ms);
        }
        sleep_ms(ms);
    } else if (ms > 0) {
        sleep_ms(ms);
    }
}

void wait_key() {
    // Without a screen no key can ever arrive, so waiting for one would never end. Only this
    // thread opens and closes screens, so one look before waiting is enough.
    if (!screen) return;
    while (key_hit()) key_get();
    while (!key_hit()) sleep_ms(key_poll_ms);
}

int32_t key_get() {
    if (!screen) return 0;
    for (;;) {
        screen_lock();
        const int32_t code = key_take_locked();
        screen_unlock();
        // The sleep comes first even when a code was taken, so every call lasts 20 ms.
        sleep_ms(key_get_ms);
        if (code != 0) return code;
    }
}

double timer_seconds() {
    // Chosen on the first call; afterwards reading the clock takes no lock and allocates
    // nothing, so the game can call this in a tight loop.
    static const ClockSource source = choose_clock_source();
    if (source == ClockSource::Counter) return system_counter_seconds();
    return static_cast<double>(system_tick_count_ms()) * 0.001;
}
