// A window that reports every key the screen layer gives: it opens the game's mode and
// prints each key_read result on stdout as its bytes in hexadecimal, one key a line, until
// it is ended from outside. The keyboard's end-to-end test types into it.
#include "screen/screen.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main() {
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
