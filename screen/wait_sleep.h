// The sleep beneath the screen layer's waits (wait_ms, wait_key, key_get): system_sleep_ms
// unless a test puts its own here, say one that only moves a clock of the test's own, so
// that waits of whole seconds and thousands of typed keys cost no real time. Set it only
// while no wait runs.
#pragma once

#include <cstdint>

using WaitSleep = void (*)(int32_t ms);
extern WaitSleep wait_sleep;
