// The screen layer: everything the game may call. A 640 x 400 window owned by a display
// thread, a 32-bit framebuffer, pictures, images, text, line input, waits, keys and mouse.
//
// All operations run on the program thread. Results: 0 success, 1 illegal call (no screen,
// refused request), 2 file not found, 3 file error. Nothing is shown or logged on failure.
// Text is byte strings in code page 437, ending at their first zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------- window and program

// Opens the window for a numbered mode (17: 640 x 400, 80 x 25 text). Mode 0 closes the
// screen. flags bit 0 asks for full screen. Returns 0, or 1 when refused or no back end opens.
int32_t screen_set_mode(int32_t mode, int32_t depth, int32_t pages, int32_t flags, int32_t refresh);
// Sets the window title (at most 127 bytes); kept for later windows too.
void screen_set_title(const char* title);
// The title as it stands (the default is the program's file name without its extension).
const char* screen_title();
// Gives the window an icon: width x height 0x00RRGGBB pixels, the transparent key left out.
// The pixels are copied; kept for later windows too.
void screen_set_icon(const uint32_t* pixels, int32_t width, int32_t height);
// Closes an open screen: stops the display thread, destroys the window, frees the framebuffer.
void screen_close();
// The recursive screen lock that guards the framebuffer, dirty rows, key ring and mouse state.
void screen_lock();
void screen_unlock();
// Why the last screen_set_mode found no back end that would open (empty after a success).
const char* screen_open_error();

using EndHandler = void (*)();
// Registers a handler that program_end runs; the newest runs first.
void program_at_end(EndHandler handler);
// Runs the end handlers, newest first, and ends the process with exit_code.
[[noreturn]] void program_end(int32_t exit_code);

// ---------------------------------------------------------------- pictures

// Draws a BMP file (or a raw framebuffer dump) at the screen's top-left corner.
// 0 drawn, 1 no screen or 15/16-bit file, 2 not found, 3 not a readable picture.
int32_t bmp_load_to_screen(const char* file_name);

// ---------------------------------------------------------------- images

// A caller-owned image block: width x 8 and height as little-endian 16-bit words, then the
// pixels (0x00RRGGBB words) row by row. capacity is the block's size in bytes.
struct ImageBuffer {
    uint8_t* bytes;
    size_t capacity;
};
enum class DrawMode : int32_t { Transparent = 0, Opaque = 1 };
// Pixels of this exact 32-bit value are left out by Transparent draws.
constexpr uint32_t transparent_key = 0x00FF00FF;

// The nearest integer, halves away from zero (292.5 -> 293, -0.5 -> -1).
int32_t float_to_pixel(float v);
// Copies the rectangle with corners (x1, y1) and (x2, y2), both included, into image.
// 1 when the rectangle reaches past an edge or does not fit; image is then untouched.
int32_t image_capture(float x1, float y1, float x2, float y2, ImageBuffer image);
// Draws image with its top-left pixel at (x, y), clipped to the screen.
void image_draw(float x, float y, const ImageBuffer& image, DrawMode mode);

// ---------------------------------------------------------------- text

// How a print item ends; a bit mask, Newline wins when both bits are set.
enum class Separator : int32_t { None = 0, Newline = 1, Pad = 2 };

// Moves the text cursor to a 1-based row and column; a value of 0 or less keeps that one.
// Positions past the grid are allowed: the next write wraps or scrolls back onto it.
// cursor_flag has no effect on the graphics screen.
void text_locate(int32_t row, int32_t column, int32_t cursor_flag);
// Prints a string to destination 0 (the screen) or 1-255 (an open file); Newline adds a
// line break, Pad fills with blanks to 14 characters.
void text_print_string(int32_t destination, const char* text, Separator separator);
// Prints a number the same way: " 42", "-7".
void text_print_int(int32_t destination, int32_t value, Separator separator);
// Prints a line break.
void text_print_newline(int32_t destination);
// The text a print item composes to, the same for every destination.
std::string text_compose_string(const char* text, Separator separator);
std::string text_compose_int(int32_t value, Separator separator);
// Writes bytes at the cursor: glyphs in opaque cells, LF/CR/CR LF line breaks, tab stops,
// the deferred wrap at column 81, scrolling on the last row.
void text_write(const char* text);
// Clears the view (area != 0) or the whole framebuffer (area 0); cursor to row 1, column 1.
void screen_clear(int32_t area);

// ---------------------------------------------------------------- files by number

enum class FileMode : int32_t {
    Read = 0,   // text mode: CR LF reads as LF, a byte 0x1A ends the data
    Write = 1,  // text mode: "\n" is written as CR LF; the file is replaced whole on close
};
// Opens file number 1-255. 0 opened, 1 bad or busy number, 2 cannot open (also for anything
// but a regular file, which is never read, replaced or waited on; links are followed).
int32_t file_open(int32_t number, const char* name, FileMode mode);
// Closes a file. For Write: 0 when the new contents replaced the file, 3 when the old file
// was kept because a write, the flush or the rename failed. For Read: 3 when a read failed.
int32_t file_close(int32_t number);
// The next byte of a file open for reading, or -1 at its end.
int32_t file_read_byte(int32_t number);
// Appends text to a file open for writing ("\n" becomes CR LF); nothing when none is open.
void file_write(int32_t number, const std::string& text);
// Why the last file_open or file_close failed, as a short text; "" when it did not.
std::string file_error();
// True when the last file_open failed because no file has that name.
bool file_error_is_missing();

// ---------------------------------------------------------------- line input

// Writes the prompt (and "? " when add_question), then reads a line with echo and a
// cursor block until Enter. Returns the line without its line end.
std::string line_input(const char* prompt, int32_t add_question, int32_t add_newline);
// The line editor: reads keys into buffer (size bytes) until Enter; ends with CR and a zero
// byte when Enter was accepted normally.
void line_edit(char* buffer, int32_t size);

// ---------------------------------------------------------------- waits and clock

// Sleeps ms milliseconds; from 100 up a key pending at one of the looks, every 50 ms but not
// in the last 50, ends the wait early and stays pending. -1 is wait_key.
void wait_ms(int32_t ms);
// Drops pending keys, then waits for a new one, which stays pending.
void wait_key();
// Takes the oldest key code, waiting for one; always takes at least 20 ms. 0 without screen.
int32_t key_get();
// Seconds on the monotonic clock; cheap, no lock.
double timer_seconds();

// ---------------------------------------------------------------- keys and mouse

// The key code the window's close button posts.
constexpr int32_t key_close_request = 256;
// The oldest pending key as text: "" none, one byte for 1-255, 255 and a letter from 256 up
// (255 "X" is the close request).
std::string key_read();
// 1 while a key is pending; takes nothing.
int32_t key_hit();
// The pointer in framebuffer pixels, the wheel count and the buttons (1 left, 2 right,
// 4 middle); -1 in all four when the window is inactive or the pointer is outside it, and
// outside, the buttons held are forgotten until pressed again. x and y are required; wheel
// and buttons may be null.
void mouse_read(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons);
