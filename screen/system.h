// The operating system's services that the screen layer uses and that differ between POSIX
// systems and Windows: files by descriptor, the clock, sleeping and the program's own file
// name. One form per system (system_posix.cpp, system_windows.cpp);
// nothing above this header knows which one it runs on. File names are byte strings in the
// screen layer's 8-bit code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens a file for reading raw bytes; a descriptor, or -1 when it is missing, cannot be read
// or is a folder.
int system_open_read(const char* name);
// Reads up to n bytes; the count read, 0 at the end of the file, -1 on a read error.
// Interrupted reads are retried.
int64_t system_read(int fd, void* dst, size_t n);
// The size of a regular file in bytes; -1 for anything else (a pipe), whose size is unknown.
int64_t system_file_size(int fd);
// Writes all n bytes; false on the first failed write.
bool system_write_all(int fd, const char* data, size_t n);
void system_close(int fd);

// The monotonic high-resolution counter in seconds from its own fixed zero, read at full
// precision; false from system_counter_usable when there is none.
bool system_counter_usable();
double system_counter_seconds();
// Whole milliseconds since a fixed start, wrapping at 2^32: the fallback clock.
uint32_t system_tick_count_ms();
// Sleeps at least ms milliseconds, as exactly as the system's timer allows (1 ms).
void system_sleep_ms(int32_t ms);

// Called after a file written by the screen layer is closed (a save): where the system keeps
// files in memory until they are copied to lasting storage (the browser, whose files live in
// its IndexedDB), it starts that copy now. Nothing elsewhere, where a closed file is kept.
void system_files_changed();

// The running program's file name without its folder, in the code page; empty when unknown.
std::string system_program_name();

#ifdef _WIN32
// A code-page name as the UTF-16 name Windows knows it by, each byte as its glyph shows it.
std::wstring system_wide_name(const char* name);
// A UTF-16 name in the code page; a character no glyph shows becomes "?".
std::string system_code_page_name(const wchar_t* wide);
#endif
