// The screen layer's 8-bit code page: the Unicode character each of the font's 256 glyphs
// shows, and the conversions between it and the UTF-8 text of keys and window titles.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The character glyph b shows; 0 for byte 0, which shows nothing.
extern const std::array<uint16_t, 256> code_page_glyphs;

// The byte whose glyph shows this Unicode character; 0 when no glyph shows it.
int32_t code_page_from_unicode(uint32_t code_point);
// The byte of UTF-8 text that should be one character; 0 when it is none or several.
int32_t code_page_from_utf8(const char* text);
// A byte string (ending at its first zero byte) as UTF-8, each byte as its glyph shows it.
std::string code_page_to_utf8(const char* text);
