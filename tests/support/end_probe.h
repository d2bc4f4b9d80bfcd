// How the program ended, seen from inside a death test's child: a headless back end that
// counts its closes, an end handler that reports what the end handlers left behind, and a
// report for a child that went on instead of ending.
#pragma once

#include <cstdint>

// Makes the next screen_set_mode open a copy of the headless back end that counts how often it
// is closed after it opened. screen_set_driver_list(nullptr, 0) puts the usual list back.
void watch_back_end_closes();
// Registers an end handler that prints "\nended: screen closed, back end closed 1 time(s)"
// on stderr (or "screen open" and another count). Registered before the screen opens, it
// runs after every handler the screen layer registers, and so sees what they did.
void report_at_program_end();
// What report_at_program_end prints when the end handlers closed the screen and its back end.
inline constexpr const char* ended_cleanly = "\nended: screen closed, back end closed 1 time\\(s\\)";

// The status a child that did not end exits with, after printing "\nwent on, pending: [k]"
// with the keys still in the ring as text (bytes outside 32-126 as \xNN).
inline constexpr int went_on_status = 5;
[[noreturn]] void report_went_on();
