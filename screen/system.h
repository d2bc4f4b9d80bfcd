// The operating system's services that the screen layer uses and that differ between POSIX
// systems and Windows: files by descriptor, replacing a file whole, the clock, sleeping and
// the program's own file name. One form per system (system_posix.cpp, system_windows.cpp);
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

// A file being written in place of another. The new contents go to `temp`, a fresh file in
// the same folder, and replace `target` in one step once they are complete and on disk.
// With `temp` empty the target itself is being written (the folder takes no new files).
struct FileReplacement {
    int fd = -1;
    std::string target;
    std::string temp;
};
// Starts replacing the named file (which need not exist). 0, or 2 when it cannot be written:
// it is read-only or a folder, or nothing can be created for it.
int32_t system_replace_open(const char* name, FileReplacement& r);
// Flushes the new contents to disk, closes them and puts them in the target's place; with
// `ok` false (an earlier write failed) or on any failure of these steps the old file stays
// as it was and the new contents are removed. 0, or 3 when the replacement did not happen.
int32_t system_replace_close(FileReplacement& r, bool ok);

// The monotonic high-resolution counter in seconds from its own fixed zero, read at full
// precision; false from system_counter_usable when there is none.
bool system_counter_usable();
double system_counter_seconds();
// Whole milliseconds since a fixed start, wrapping at 2^32: the fallback clock.
uint32_t system_tick_count_ms();
// Sleeps at least ms milliseconds, as exactly as the system's timer allows (1 ms).
void system_sleep_ms(int32_t ms);

// The running program's file name without its folder, in the code page; empty when unknown.
std::string system_program_name();
