// The operating system's services that the screen layer uses and that differ between POSIX
// systems and Windows: files by descriptor, the clock, sleeping and the program's own file
// name. One form per system (system_posix.cpp, system_windows.cpp);
// nothing above this header knows which one it runs on. File names are byte strings in the
// screen layer's 8-bit code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens a regular file for reading raw bytes without ever waiting: a descriptor, or -1 when it
// is missing or cannot be read, or is a folder, a FIFO, a device or anything else that is no
// regular file (refused at once, as one that cannot be opened).
int system_open_read(const char* name);
// Reads up to n bytes; the count read, 0 at the end of the file, -1 on a read error.
// Interrupted reads are retried.
int64_t system_read(int fd, void* dst, size_t n);
// The size of a regular file in bytes; -1 for anything else (a pipe), whose size is unknown.
int64_t system_file_size(int fd);
// Writes all n bytes; false on the first failed write.
bool system_write_all(int fd, const char* data, size_t n);
void system_close(int fd);

// ---------------------------------------------------------------- the save path
// Why a file operation failed: an errno value, system_not_regular, or a system's own code
// (only system_error_text reads those). system_missing tells "no file of that name" apart.
constexpr int system_not_regular = -1;
std::string system_error_text(int reason);
bool system_missing(int reason);

// Opens a regular file for reading as system_open_read does, and holds it shared against
// saves that write it in place, so that no read sees half a save; waits a bounded time for
// such a save. -1 with reason when the file cannot be read.
int system_open_locked_read(const char* name, int& reason);

// A file being replaced: set up by system_save_open, ended by system_save_finish. Its fields
// belong to the system file.
struct SystemSave {
    std::string target, folder, base, temp;  // the file replaced, its folder and name; a named temporary file
    intptr_t handle = -1;                    // where the new contents go
    bool in_place = false;                   // written over the target itself
    bool unnamed = false;                    // an unnamed temporary file, named just before its rename
    uint32_t mode = 0;                       // the rights the new file gets
};
// Prepares to replace the file name stands for with new contents: only a regular file or no
// file may be replaced, and one that may not be written keeps its contents. false with reason.
bool system_save_open(const char* name, SystemSave& save, int& reason);
// Writes data as the whole new contents and puts them in place of the old, which stay when
// any step fails; ends the save either way. false with reason.
bool system_save_finish(SystemSave& save, const std::string& data, int& reason);

// The monotonic high-resolution counter in seconds from its own fixed zero, read at full
// precision; false from system_counter_usable when there is none.
bool system_counter_usable();
double system_counter_seconds();
// Whole milliseconds since a fixed start, wrapping at 2^32: the fallback clock.
uint32_t system_tick_count_ms();
// Sleeps at least ms milliseconds, as exactly as the system's timer allows (1 ms).
void system_sleep_ms(int32_t ms);
// Asks the system to wake the calling thread from its sleeps on time to within microseconds
// rather than with the default slack; nothing where the system's timer is already set so.
void system_precise_wakeups();
// The CPU time the calling thread has used, in nanoseconds; 0 where the system cannot say.
int64_t system_thread_cpu_ns();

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
