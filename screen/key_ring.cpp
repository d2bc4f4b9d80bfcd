// The key ring: the 16-slot ring of key codes that the display thread fills from window
// events, and the program thread's key queries.
#include "screen/key_ring.h"

#include "screen/drivers/back_end.h"

namespace {

// The ring holds 16 slots and is empty when both indices are equal, so 15 keys at most.
struct KeyRing {
    int32_t slots[16] = {};
    int32_t read_index = 0;
    int32_t write_index = 0;
};

KeyRing key_ring;  // guarded by the screen lock

constexpr int32_t key_f10 = 276;

// The second byte of an extended key's text, by code - 256.
constexpr char extended_letters[] = "XHPKMRSGOIQ;<=>?@ABCD";

}  // namespace

void key_post(int32_t code) {
    key_ring.slots[key_ring.write_index] = code;
    key_ring.write_index = (key_ring.write_index + 1) % 16;
    if (key_ring.write_index == key_ring.read_index) key_ring.read_index = (key_ring.read_index + 1) % 16;
}

int32_t key_take_locked() {
    if (key_ring.read_index == key_ring.write_index) return 0;
    int32_t code = key_ring.slots[key_ring.read_index];
    key_ring.read_index = (key_ring.read_index + 1) % 16;
    return code;
}

std::string key_read() {
    if (!screen) return {};
    screen_lock();
    int32_t code = key_take_locked();
    screen_unlock();
    if (code <= 0) return {};
    if (code < 256) return std::string(1, static_cast<char>(code));
    int32_t index = code - 256 > 20 ? 20 : code - 256;
    return std::string{static_cast<char>(255), extended_letters[index]};
}

int32_t key_hit() {
    if (!screen) return 0;
    screen_lock();
    int32_t pending = key_ring.read_index != key_ring.write_index ? 1 : 0;
    screen_unlock();
    return pending;
}

void input_key_down(int32_t code, bool alt) {
    if (!display_window_active()) return;
    if (alt) {
        // Keys with Alt held are system keys: they post nothing, and Alt+Enter switches form.
        if (code == 13) input_toggle_full_screen();
        return;
    }
    if (code == key_f10 || code <= 0) return;
    key_post(code);
}

void input_close_request() { key_post(key_close_request); }

// Tests reset the process-wide input records between cases.
void input_reset_for_tests() {
    key_ring = KeyRing{};
    mouse_forget();
}
