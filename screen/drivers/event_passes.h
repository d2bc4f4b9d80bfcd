// When a back end's tick passes over the window's events. A pass over SDL's event queues
// costs several times what the rest of a tick with nothing to present costs, so a quiet tick
// leaves them alone: one where nothing is waiting (the X server has sent nothing, no queue
// holds anything) and no event came for a second. An input method answers on a connection
// of its own shortly after the key the server sent, which the second covers; a pass is made
// every quarter of a second all the same, for what SDL does on a clock of its own (the
// screen saver kept off).
#pragma once

#include <algorithm>
#include <cstdint>

class EventPasses {
public:
    static constexpr int32_t quiet_after_ticks = 100, pass_every_ticks = 25;

    // Called once a tick: whether this tick passes over the events. `waiting` is whether
    // anything may be waiting; `waiting_known` false (no way to tell) makes every tick pass.
    bool due(bool waiting_known, bool waiting) {
        since_event_ = std::min(since_event_ + 1, quiet_after_ticks);
        if (waiting_known && !waiting && since_event_ >= quiet_after_ticks && since_pass_ + 1 < pass_every_ticks) {
            ++since_pass_;
            return false;
        }
        since_pass_ = 0;
        return true;
    }
    // A pass found an event, or the back end made one happen (a pointer move).
    void event_seen() { since_event_ = 0; }
    // A new window: passes every tick until it has been quiet.
    void restart() { since_event_ = since_pass_ = 0; }

private:
    int32_t since_event_ = 0, since_pass_ = 0;
};
