// Where the display thread's ticks fall against the program's own frames. Both come every
// 10 ms from clocks of their own; a frame drawn just before or just after a tick is shown or
// skipped by the smallest delay of either thread, so a busy machine would drop some frames of
// a life. The tick schedule is moved, a little each tick, until the program's drawing lands
// in the middle part of the period before each tick.
#pragma once

#include <chrono>

// How far to move the tick schedule after a tick, given how long before it the program last
// drew (`since_drawn`, within the last period): later by a twentieth of the period when it
// drew in the last 30% of the period before the tick, earlier by as much when it drew in the
// first 30% (just after the tick before), not at all in between or for drawing older than a
// period.
constexpr std::chrono::nanoseconds tick_phase_shift(std::chrono::nanoseconds since_drawn,
                                                    std::chrono::nanoseconds period) {
    const std::chrono::nanoseconds step = period / 20;
    if (since_drawn < std::chrono::nanoseconds(0) || since_drawn >= period) return std::chrono::nanoseconds(0);
    if (since_drawn * 10 < period * 3) return step;
    if (since_drawn * 10 > period * 7) return -step;
    return std::chrono::nanoseconds(0);
}
