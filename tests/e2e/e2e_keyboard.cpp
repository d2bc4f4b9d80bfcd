// Every keyboard for real: keys sent through XTest by their place on the keyboard, under the
// layouts setxkbmap gives the server, read back as key_read gives them to a program. One
// table: what each layout types, AltGr characters, dead keys, Ctrl with letters, digits and
// punctuation, every function key, the keypad with Num Lock on and off and with Shift, Alt
// held, two-layout keyboards with either group active, a layout changed under the program,
// and Alt+F4 however fast against the close button, all with a window manager running as a
// player's desktop has one. And the window's title in every code-page character.
#include "tests/e2e/harness.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace e2e;

// X key codes of the keys the table presses, by the name of their place on a US keyboard.
const std::map<std::string, unsigned> kKeyCodes = {
    {"esc", 9},     {"1", 10},      {"2", 11},      {"3", 12},     {"4", 13},      {"5", 14},
    {"6", 15},      {"7", 16},      {"8", 17},      {"9", 18},     {"0", 19},      {"minus", 20},
    {"equal", 21},  {"backspace", 22}, {"tab", 23}, {"q", 24},     {"w", 25},      {"e", 26},
    {"y", 29},      {"lbracket", 34}, {"rbracket", 35}, {"return", 36}, {"lctrl", 37}, {"a", 38},
    {"semicolon", 47}, {"apostrophe", 48}, {"grave", 49}, {"lshift", 50}, {"backslash", 51},
    {"z", 52},      {"c", 54},      {"b", 56},      {"m", 58},      {"slash", 61},  {"lalt", 64},   {"space", 65},
    {"f1", 67},     {"f2", 68},     {"f3", 69},     {"f4", 70},     {"f5", 71},     {"f6", 72},
    {"f7", 73},     {"f8", 74},     {"f9", 75},     {"f10", 76},    {"f11", 95},    {"f12", 96},    {"numlock", 77}, {"kp7", 79},
    {"kp8", 80},    {"kp9", 81},    {"kp4", 83},    {"kp5", 84},    {"kp6", 85},    {"kp1", 87},
    {"kp2", 88},    {"kp3", 89},    {"kp0", 90},    {"kpdecimal", 91}, {"lsgt", 94}, {"kpenter", 104},
    {"ralt", 108},  {"home", 110},  {"up", 111},    {"del", 119},
};

// "a" taps a key, "+a" presses it, "-a" releases it.
std::vector<std::pair<unsigned, bool>> key_events(const std::string& keys) {
    std::vector<std::pair<unsigned, bool>> events;
    std::istringstream in(keys);
    for (std::string word; in >> word;) {
        const bool press = word[0] == '+', release = word[0] == '-';
        const std::string name = press || release ? word.substr(1) : word;
        const auto code = kKeyCodes.find(name);
        if (code == kKeyCodes.end()) {
            ADD_FAILURE() << "no key named " << name;
            continue;
        }
        if (!release) events.emplace_back(code->second, true);
        if (!press) events.emplace_back(code->second, false);
    }
    return events;
}

// Sends the keys of a row: back to back, so that they reach the program in one batch, except
// that at each "|" the keys so far are given time to be handled (several display ticks), as
// a person's pauses give it; modifiers pressed before a "|" are then still held.
void send_keys(Xvfb& server, const std::string& keys) {
    std::istringstream in(keys);
    for (std::string part; std::getline(in, part, '|');) {
        server.key_events(key_events(part));
        if (!in.eof()) std::this_thread::sleep_for(milliseconds(60));
    }
}

struct KeyCase {
    const char* layout;  // setxkbmap's arguments
    const char* keys;
    const char* expected;  // the bytes key_read gives, all keys of the row together
    int group = 0;         // the keyboard group locked for the row (the layout of "us,de")
    // Whether the row holds for the Windows program under Wine too: Windows has one layout
    // at a time, which Wine takes from the X keyboard's first group; Wine hears of no key
    // released while the window manager holds the keyboard; and keys that reach it back to
    // back lose AltGr and dead keys in its own translation.
    bool under_wine = true;
};
const KeyCase kCases[] = {
    // US: letters, Shift, the keys without text of their own.
    {"us", "q a z +lshift a -lshift", "qazA"},
    {"us", "return esc backspace tab", "\r\x1b\b\t"},
    {"us", "home up del f1 f10", "\xffG\xffH\xffS\xff;"},  // F10 is a system key: nothing
    // Every function key but F9, which ends each row: F11 and F12 post nothing.
    {"us", "f1 f2 f3 f4 f5 f6 f7 f8 f10 f11 f12", "\xff;\xff<\xff=\xff>\xff?\xff@\xff" "A\xff" "B"},
    // Ctrl with letters gives 1-26, with the punctuation X turns into control codes 27-31;
    // Ctrl+2 gives the character 0, which is never posted.
    {"us", "+lctrl a z m -lctrl", "\x01\x1a\x0d"},
    {"us", "+lctrl lbracket backslash rbracket 6 slash 2 -lctrl", "\x1b\x1c\x1d\x1e\x1f"},
    // Every digit Ctrl makes a control character of (2 gives 0, which is never posted).
    {"us", "+lctrl 2 3 4 5 6 7 8 -lctrl", "\x1b\x1c\x1d\x1e\x1f\x7f"},
    // The keypad: digits with Num Lock on, the extended keys with it off (5 has none).
    {"us", "numlock kp7 kp8 kp0 kpdecimal kpenter numlock", "780.\r"},
    {"us", "kp7 kp8 kp9 kp4 kp5 kp6 kp1 kp2 kp3 kp0 kpdecimal",
     "\xffG\xffH\xffI\xffK\xffM\xffO\xffP\xffQ\xffR\xffS"},
    // Shift with Num Lock on gives the navigation keys, as with Num Lock off.
    {"us", "numlock +lshift kp7 kp8 kp3 kp0 kpdecimal -lshift numlock", "\xffG\xffH\xffQ\xffR\xffS"},
    // Alt held makes a system key: nothing, whichever Alt on this layout, whether Alt is
    // still held when the key is handled or already up. A letter typed just before Alt goes
    // down still counts, a letter after Alt goes up too.
    {"us", "+lalt | a | -lalt b", "b"},
    {"us", "+lalt a -lalt b", "b"},
    {"us", "+ralt | a | -ralt", ""},
    {"us", "a +lalt | -lalt", "a"},
    // Right Alt is Alt on US keys without text of their own, AltGr on German ones, which
    // leaves them what they are.
    {"us", "+ralt | home up | -ralt", ""},
    {"de", "+ralt | home up | -ralt", "\xffG\xffH"},
    // German: the letters of its own, AltGr characters, and dead keys.
    {"de", "y z semicolon apostrophe lbracket minus", "zy\x94\x84\x81\xe1"},
    {"de", "+ralt | q 7 8 9 0 minus lsgt rbracket | -ralt", "@{[]}\\|~"},
    {"de", "+ralt | m 2 e | -ralt", "\xe6\xfd"},  // µ and ²; the euro sign has no glyph
    // The same keys back to back, read in one batch (Wine loses AltGr and dead keys there).
    {"de", "+ralt m 2 e -ralt", "\xe6\xfd", 0, false},
    {"de", "equal e grave a +lshift equal -lshift e grave space", "\x82\x83\x8a^", 0, false},
    {"de", "equal | e | grave | a | +lshift equal -lshift | e | grave | space", "\x82\x83\x8a^"},
    {"de", "+lalt | q | -lalt", ""},
    // French: its letters and accented digits row, AltGr characters, dead keys.
    {"fr", "q a w z semicolon", "aqzwm"},
    {"fr", "1 2 7 9 0", "&\x82\x8a\x87\x85"},
    {"fr", "+ralt | 0 3 4 5 minus equal 8 6 | -ralt", "@#{[]}\\|"},
    {"fr", "lbracket | e | +lshift lbracket -lshift | e", "\x88\x89"},
    {"fr", "lbracket e +lshift lbracket -lshift e", "\x88\x89", 0, false},
    // Two layouts, switched while the program runs: right Alt is Alt in the US group and
    // AltGr in the German one.
    {"us,de", "+ralt | q 7 | -ralt y", "y", 0, false},
    {"us,de", "+ralt | q 7 m | -ralt y", "@{\xe6z", 1, false},
    {"us,de", "+ralt | q | -ralt y", "y", 0, false},
    {"ru,de", "+ralt | q 7 | -ralt", "@{", 1, false},
    // A layout change the program hears of only from the server: right Alt made Alt again.
    {"de", "+ralt | q | -ralt", "@"},
    {"de -option lv3:ralt_alt", "+ralt | q | -ralt y", "z"},
    // Alt+F4 within a millisecond, which the window manager turns into a close request
    // after Alt is already up again: nothing, whatever the order of the releases.
    {"us", "+lalt f4 -lalt | |", ""},
    {"us", "+lalt +f4 -lalt -f4 | |", "", 0, false},
    {"us", "+lalt f4 -lalt | |", ""},
};

// Gives the server the layout: setxkbmap with these arguments, any earlier options dropped.
bool set_keyboard(const Xvfb& server, const std::string& arguments) {
    const std::string command = "DISPLAY=" + server.display_name() + " setxkbmap -option '' " + arguments;
    return std::system(command.c_str()) == 0;
}

// Locks the keyboard group, as a layout switch key does, and waits until the server has it.
bool lock_group(const Xvfb& server, int group) {
    if (!XkbLockGroup(server.display(), XkbUseCoreKbd, static_cast<unsigned>(group))) return false;
    XkbStateRec state{};
    return XkbGetState(server.display(), XkbUseCoreKbd, &state) == Success && state.group == group;
}

// The probe's stdout as the bytes of the keys it read, each line one key in hexadecimal.
std::string keys_read(const Game& probe) {
    std::string bytes;
    const std::optional<std::vector<uint8_t>> out = probe.read_file("stdout.txt");
    if (!out) return bytes;
    std::istringstream lines(std::string(out->begin(), out->end()));
    for (std::string line; std::getline(lines, line);) {
        if (line == "ready") continue;
        std::istringstream hex(line);
        for (unsigned b; hex >> std::hex >> b;) bytes += static_cast<char>(b);
    }
    return bytes;
}

// F9 closes each row: its key (255 "C") shows that everything sent before it was read.
const std::string kEndOfRow = "\xff" "C";

// Sends F9 and waits until the probe has read it; returns what the probe read before it
// since `seen` bytes, and moves `seen` past it.
std::optional<std::string> read_row(Xvfb& server, const Game& probe, size_t& seen) {
    server.key_events(key_events("f9"));
    const auto deadline = std::chrono::steady_clock::now() + picture_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string all = keys_read(probe);
        const size_t end = all.find(kEndOfRow, seen);
        if (end != std::string::npos) {
            std::string row = all.substr(seen, end - seen);
            seen = end + kEndOfRow.size();
            return row;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
}

std::string hex(const std::string& bytes) {
    std::string s;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

// A desktop's server: the window manager turns Alt+F4 into a close request.
XvfbOptions with_window_manager() {
    XvfbOptions options;
    options.window_manager = true;
    return options;
}

TEST(Keyboard, EveryLayoutTypesWhatItsKeysShow) {
    Xvfb server(with_window_manager());
    ASSERT_TRUE(server.ok()) << server.error();
    Game probe(&server, program_options(PELLIX_KEY_PROBE));
    ASSERT_TRUE(probe.started()) << probe.error();
    const WindowId w = server.wait_for_window(probe.pid(), "Pellix key probe");
    ASSERT_NE(w, 0u) << probe.stderr_text();
    ASSERT_TRUE(server.ensure_focus(w));

    size_t seen = 0;
    std::string layout;
    int group = 0;
    const bool wine = !wine_loader().empty();
    for (const KeyCase& c : kCases) {
        if (wine && !c.under_wine) continue;
        SCOPED_TRACE(std::string(c.layout) + " group " + std::to_string(c.group) + ": " + c.keys);
        if (layout != c.layout || group != c.group) {
            if (layout != c.layout) {
                ASSERT_TRUE(set_keyboard(server, c.layout));
            }
            ASSERT_TRUE(lock_group(server, c.group));
            layout = c.layout;
            group = c.group;
            // Keys sent before the program has taken in the new layout would be read with
            // the old one: an empty row read back shows the change has arrived.
            std::this_thread::sleep_for(milliseconds(100));
            ASSERT_TRUE(read_row(server, probe, seen));
        }
        send_keys(server, c.keys);
        const std::optional<std::string> row = read_row(server, probe, seen);
        ASSERT_TRUE(row) << "the row's end never arrived";
        EXPECT_EQ(hex(*row), hex(c.expected));
    }

    // Alt+F4, which the window manager turns into a close request, posts nothing while the
    // window is active; the close button posts 255 "X" and leaves the window open.
    ASSERT_TRUE(set_keyboard(server, "us"));
    ASSERT_TRUE(lock_group(server, 0));
    // Alt stays down a while: the window hears of the request while Alt is still held, as
    // when a person presses Alt+F4.
    send_keys(server, "+lalt | f4 | | | | -lalt");
    std::optional<std::string> row = read_row(server, probe, seen);
    ASSERT_TRUE(row);
    EXPECT_EQ(hex(*row), "");
    EXPECT_TRUE(server.viewable(w)) << "the probe's window now: "
                                    << server.wait_for_window(probe.pid(), "", milliseconds(1000)) << ", was " << w;
    // The close button comes a while after Alt went up, as a person's hand gets there: a
    // close request that follows Alt's release within a few hundred milliseconds counts as
    // Alt+F4 where its own time is not known (under Wine).
    std::this_thread::sleep_for(milliseconds(600));
    server.send_close_request(w);
    row = read_row(server, probe, seen);
    ASSERT_TRUE(row);
    EXPECT_EQ(hex(*row), hex("\xffX"));
    EXPECT_TRUE(server.viewable(w));
    EXPECT_TRUE(probe.running());
}

// The Unicode text of code-page bytes: 32-126 are ASCII, 128-255 as iconv's CP437 has them,
// and the glyphs 1-31 and 127 show the characters of this list.
std::string unicode_of_code_page(const std::string& bytes) {
    static const char* const kLow[32] = {
        "",    "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
        "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 32) {
            out += kLow[b];
        } else if (b == 127) {
            out += "⌂";
        } else if (b < 127) {
            out += static_cast<char>(b);
        } else {
            char in = static_cast<char>(b);
            char converted[8] = {};
            char* in_p = &in;
            char* out_p = converted;
            size_t in_left = 1, out_left = sizeof converted - 1;
            iconv_t cd = iconv_open("UTF-8", "CP437");
            if (cd == reinterpret_cast<iconv_t>(-1)) return "";
            iconv(cd, &in_p, &in_left, &out_p, &out_left);
            iconv_close(cd);
            out += converted;
        }
    }
    return out;
}

// WM_NAME as its bytes: the legacy title, in Latin-1.
std::string legacy_title(const Xvfb& server, WindowId w) {
    XTextProperty property{};
    std::string title;
    if (XGetWMName(server.display(), w, &property) && property.value) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

// The same text in Latin-1, '?' for each character Latin-1 lacks (from UTF-8).
std::string latin1_of(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (length == 1) out += static_cast<char>(b);
        else if (length == 2 && b < 0xC4) out += static_cast<char>((b & 0x1F) << 6 | (utf8[i + 1] & 0x3F));
        else out += '?';
        i += length;
    }
    return out;
}

// Polls the window's title until it is `wanted`; returns the last one read.
std::string wait_for_title(Xvfb& server, WindowId w, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + picture_timeout;
    std::string title = server.window_title(w);
    while (title != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
        title = server.window_title(w);
    }
    return title;
}

TEST(Keyboard, TitleHoldsEveryCodePageCharacterBeforeAndAfterTheWindowOpens) {
    Xvfb server(with_window_manager());
    ASSERT_TRUE(server.ok()) << server.error();
    Game probe(&server, program_options(PELLIX_KEY_PROBE, {"titles"}));
    const bool wine = !wine_loader().empty();
    ASSERT_TRUE(probe.started()) << probe.error();
    // The probe's three titles: bytes 1-127, 128-254 and 255.
    std::string parts[3];
    for (int b = 1; b <= 255; ++b) parts[(b - 1) / 127] += static_cast<char>(b);
    ASSERT_EQ(unicode_of_code_page("\x01\xb0"), "☺░");
    for (int part = 0; part < 3; ++part) {
        SCOPED_TRACE("title part " + std::to_string(part));
        const std::string before = unicode_of_code_page(parts[part]);
        const std::string after = unicode_of_code_page(parts[(part + 1) % 3]);
        ASSERT_TRUE(wait_for_stdout_line(probe, "open " + std::to_string(part))) << probe.stderr_text();
        // The title it was opened with is the first the window shows.
        const WindowId w = server.wait_for_window(probe.pid());
        ASSERT_NE(w, 0u) << probe.stderr_text();
        EXPECT_EQ(server.window_title(w), before);
        // The legacy name is the Linux program's; Wine writes its own form of it.
        if (!wine) {
            EXPECT_EQ(legacy_title(server, w), latin1_of(before));
        }
        ASSERT_TRUE(server.ensure_focus(w));
        server.key_events(key_events("space"));
        ASSERT_TRUE(wait_for_stdout_line(probe, "set " + std::to_string(part)));
        EXPECT_EQ(wait_for_title(server, w, after), after);
        if (!wine) {
            EXPECT_EQ(legacy_title(server, w), latin1_of(after));
        }
        server.key_events(key_events("space"));
        // The window is gone before the next one opens.
        const auto deadline = std::chrono::steady_clock::now() + window_timeout;
        while (server.viewable(w) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
        ASSERT_FALSE(server.viewable(w));
    }
    EXPECT_TRUE(wait_for_stdout_line(probe, "done"));
}

}  // namespace
