// Keyboard and mouse on the headless back end: the key ring, key texts, the window events
// that post keys or change the mouse state, and mouse_read's rules.
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/code_page.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        input_reset_for_tests();
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        headless_set_pointer(100, 100);
        headless_sync();
    }
    void TearDown() override {
        screen_set_mode(0, 0, 0, 0, 0);
        input_reset_for_tests();
    }
    static std::vector<std::string> drain() {
        std::vector<std::string> keys;
        for (std::string k = key_read(); !k.empty(); k = key_read()) keys.push_back(k);
        return keys;
    }
    struct Mouse {
        int32_t x, y, wheel, buttons;
    };
    static Mouse read_mouse() {
        Mouse m{0, 0, 0, 0};
        mouse_read(&m.x, &m.y, &m.wheel, &m.buttons);
        return m;
    }
};

TEST_F(Input, RingKeepsTheFifteenNewestKeys) {
    for (int32_t code = 1; code <= 16; ++code) headless_key(code + 64);
    headless_sync();
    std::vector<std::string> want;
    for (int32_t code = 2; code <= 16; ++code) want.emplace_back(1, static_cast<char>(code + 64));
    EXPECT_EQ(drain(), want);
}

TEST_F(Input, CloseRequestWithFifteenPendingIsReadLast) {
    for (int32_t i = 0; i < 15; ++i) headless_key('a' + i);
    headless_close_request();
    headless_sync();
    std::vector<std::string> keys = drain();
    ASSERT_EQ(keys.size(), 15u);
    EXPECT_EQ(keys.front(), "b");  // the oldest, "a", was dropped
    EXPECT_EQ(keys.back(), "\xFFX");
}

TEST_F(Input, KeyTexts) {
    const struct {
        int32_t code;
        std::string text;
    } cases[] = {
        {27, "\x1B"},     {13, "\r"},       {8, "\b"},        {255, "\xFF"},    {130, "\x82"},
        {256, "\xFFX"},   {257, "\xFFH"},   {258, "\xFFP"},   {259, "\xFFK"},   {260, "\xFFM"},
        {261, "\xFFR"},   {262, "\xFFS"},   {263, "\xFFG"},   {264, "\xFFO"},   {265, "\xFFI"},
        {266, "\xFFQ"},   {267, "\xFF;"},   {275, "\xFF" "C"}, {300, "\xFF" "D"},
    };
    for (const auto& c : cases) {
        screen_lock();
        key_post(c.code);
        screen_unlock();
        EXPECT_EQ(key_read(), c.text) << c.code;
    }
    EXPECT_EQ(key_read(), "");
}

TEST_F(Input, KeyHitTakesNothing) {
    headless_key('q');
    headless_sync();
    EXPECT_EQ(key_hit(), 1);
    EXPECT_EQ(key_hit(), 1);
    EXPECT_EQ(key_read(), "q");
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(Input, SystemKeysAndInactiveWindowPostNothing) {
    headless_key('x', true);   // Alt+X
    headless_key(13, true);    // Alt+Enter switches form, posts no key
    headless_key(276);         // F10 is a system key
    headless_key(0);           // a key that yields no character
    headless_focus(false);
    headless_key('a');         // lost, not queued for later
    headless_focus(true);
    headless_key('b');
    headless_sync();
    EXPECT_EQ(drain(), std::vector<std::string>{"b"});
}

TEST_F(Input, MouseReportsButtonsAndWheelInsideTheWindow) {
    headless_set_pointer(248, 177);
    headless_button(0, true);
    HeadlessEvent wheel{HeadlessEventKind::Wheel};
    wheel.direction = 3;  // one event counts once, however far it turned
    headless_send(wheel);
    headless_sync();
    Mouse m = read_mouse();
    EXPECT_EQ(m.x, 248);
    EXPECT_EQ(m.y, 177);
    EXPECT_EQ(m.buttons, 1);
    EXPECT_EQ(m.wheel, 1);
    headless_button(1, true);
    headless_button(2, true);
    wheel.direction = -1;
    headless_send(wheel);
    headless_send(wheel);
    headless_sync();
    m = read_mouse();
    EXPECT_EQ(m.buttons, 7);
    EXPECT_EQ(m.wheel, -1);
    headless_button(0, false);
    headless_sync();
    EXPECT_EQ(read_mouse().buttons, 6);
}

TEST_F(Input, MouseOutsideTheClientAreaGivesMinusOneAndClearsButtons) {
    headless_button(0, true);
    headless_sync();
    for (auto [x, y] : {std::pair{-1, 10}, {640, 10}, {10, -1}, {10, 400}}) {
        headless_set_pointer(x, y);
        Mouse m = read_mouse();
        EXPECT_EQ(m.x, -1);
        EXPECT_EQ(m.y, -1);
        EXPECT_EQ(m.wheel, -1);
        EXPECT_EQ(m.buttons, -1);
    }
    // Back inside with the button still held: it reads 0 until pressed again.
    headless_set_pointer(639, 399);
    Mouse m = read_mouse();
    EXPECT_EQ(m.x, 639);
    EXPECT_EQ(m.y, 399);
    EXPECT_EQ(m.buttons, 0);
    headless_button(0, true);
    headless_sync();
    EXPECT_EQ(read_mouse().buttons, 1);
}

TEST_F(Input, InactiveWindowGivesMinusOneAndFocusResetsTheMouse) {
    headless_button(0, true);
    headless_focus(false);
    headless_sync();
    EXPECT_EQ(read_mouse().x, -1);
    headless_button(2, true);  // buttons still change while inactive
    headless_focus(true);      // and each focus change clears them
    headless_sync();
    Mouse m = read_mouse();
    EXPECT_EQ(m.x, 100);
    EXPECT_EQ(m.buttons, 0);
    EXPECT_EQ(m.wheel, 0);
}

TEST_F(Input, OptionalOutputsMayBeOmitted) {
    int32_t x = 0, y = 0;
    mouse_read(&x, &y, nullptr, nullptr);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
}

TEST(Keymap, UnicodeToCodePage437) {
    const struct {
        const char* utf8;
        int32_t code;
    } cases[] = {
        {"a", 'a'},        {"~", '~'},         {"\xC3\xA9", 0x82} /* é */, {"\xE2\x96\x91", 0xB0} /* ░ */,
        {"\xE2\x94\x80", 0xC4} /* ─ */, {"\xE2\x98\xBA", 1} /* ☺ */, {"\xE2\x99\xA5", 3} /* ♥ */,
        {"\xE2\x8C\x82", 127} /* ⌂ */, {"\x7F", 127},  {"\xE2\x86\x90", 27} /* ← */, {"\xC2\xA0", 0xFF},
        {"\xE2\x82\xAC", 0} /* € has no byte */, {"ab", 0} /* two characters */, {"", 0},
        {"\xC3", 0} /* broken */,
    };
    for (const auto& c : cases) EXPECT_EQ(code_page_from_utf8(c.utf8), c.code) << c.utf8;
}

// Titles go out as UTF-8 through the same table that keys come in by: every byte survives
// the round trip, so no two glyphs share a character and the encoder matches the decoder.
TEST(Keymap, EveryByteRoundTripsThroughUtf8) {
    for (int32_t b = 1; b < 256; ++b) {
        const char text[2] = {static_cast<char>(b), 0};
        EXPECT_EQ(code_page_from_utf8(code_page_to_utf8(text).c_str()), b) << b;
    }
    EXPECT_EQ(code_page_to_utf8("\x01" "A\x7F\xE1"), "\xE2\x98\xBA" "A" "\xE2\x8C\x82" "\xC3\x9F");
}

TEST(InputWithoutScreen, QueriesAnswerNothing) {
    ASSERT_EQ(screen, nullptr);
    EXPECT_EQ(key_read(), "");
    EXPECT_EQ(key_hit(), 0);
    int32_t x = 5, y = 5, wheel = 5, buttons = 5;
    mouse_read(&x, &y, &wheel, &buttons);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(wheel, -1);
    EXPECT_EQ(buttons, -1);
}

}  // namespace
