// A window that reports every key the screen layer gives: it opens the game's mode and
// prints each key_read result on stdout as its bytes in hexadecimal, one key a line, until
// it is ended from outside. The keyboard's end-to-end test types into it.
// With the argument "titles" it shows every code-page byte 1-255 in titles instead, three
// of at most 127 bytes (1-127, 128-254, 255): it opens a window with each title set before it
// opens, and once a key is read sets the next title (printing "set"); at the next key it
// closes the window and goes on with the next one.
// With "pointer" it opens the game's mode in full screen and at each key reports or moves
// the pointer: "r" prints "read N X Y" (the Nth read, mouse_read's position), "a", "b" and
// "c" put it on framebuffer pixel (0, 0), (639, 399) and (248, 177) and print "set N".
// With "depths" it opens each of the depth test's modes in turn, shows its pattern (printing
// "shown N") and goes on to the next at a key.
#include "screen/screen.h"
#include "tests/e2e/depth_pattern.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string title_part(int part) {
    std::string s;
    for (int b = 1 + 127 * part; b <= std::min(255, 127 * (part + 1)); ++b) s += static_cast<char>(b);
    return s;
}

void wait_for_key() {
    while (key_read().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int show_titles() {
    for (int part = 0; part < 3; ++part) {
        screen_set_title(title_part(part).c_str());
        if (screen_set_mode(17, 32, 0, 0, 0) != 0) return 1;
        std::printf("open %d\n", part);
        std::fflush(stdout);
        wait_for_key();
        screen_set_title(title_part((part + 1) % 3).c_str());
        std::printf("set %d\n", part);
        std::fflush(stdout);
        wait_for_key();
        screen_close();
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

int show_depths() {
    int shown = 0;
    for (const e2e::DepthCase& c : e2e::depth_cases) {
        if (screen_set_mode(c.mode, c.depth, 0, 0, 0) != 0) return 1;
        e2e::depth_pattern_draw();
        std::printf("shown %d\n", shown++);
        std::fflush(stdout);
        wait_for_key();
        screen_set_mode(0, 0, 0, 0, 0);
    }
    return 0;
}

int show_pointer() {
    if (screen_set_mode(17, 32, 0, 1, 0) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    int reads = 0, sets = 0;
    for (;;) {
        const std::string key = key_read();
        if (key.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (key == "r") {
            int32_t x = 0, y = 0;
            mouse_read(&x, &y, nullptr, nullptr);
            std::printf("read %d %d %d\n", reads++, static_cast<int>(x), static_cast<int>(y));
        } else if (key == "a" || key == "b" || key == "c") {
            const int32_t x = key == "a" ? 0 : key == "b" ? 639 : 248, y = key == "a" ? 0 : key == "b" ? 399 : 177;
            screen->driver->set_mouse(x, y, 1);
            std::printf("set %d\n", sets++);
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "titles") == 0) return show_titles();
    if (argc > 1 && std::strcmp(argv[1], "depths") == 0) return show_depths();
    if (argc > 1 && std::strcmp(argv[1], "pointer") == 0) return show_pointer();
    screen_set_title("Pellix key probe");
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        std::fprintf(stderr, "key_probe: no window: %s\n", screen_open_error());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const std::string key = key_read();
        if (key.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        for (size_t i = 0; i < key.size(); ++i)
            std::printf("%s%02x", i ? " " : "", static_cast<unsigned>(static_cast<unsigned char>(key[i])));
        std::printf("\n");
        std::fflush(stdout);
    }
}
