// The system services of screen/system.h on Windows. Names reach the system as UTF-16,
// converted through the code page's table; files are opened in binary mode, so the text mode
// with its CR LF line ends stays the screen layer's own business, as on POSIX systems.
#include "screen/system.h"
#include "screen/code_page.h"

#include <windows.h>
#include <mmsystem.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Each glyph's character lies in the first plane: one UTF-16 unit per byte.
std::wstring system_wide_name(const char* name) {
    std::wstring wide;
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(name); *b; ++b)
        wide += static_cast<wchar_t>(code_page_glyphs[*b]);
    return wide;
}

std::string system_code_page_name(const wchar_t* wide) {
    std::string name;
    for (const wchar_t* w = wide; *w; ++w) {
        uint32_t c = static_cast<uint16_t>(*w);
        if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(*++w) - 0xDC00u);
        const int32_t byte = code_page_from_unicode(c);
        name += byte > 0 ? static_cast<char>(byte) : '?';
    }
    return name;
}

namespace {

int open_wide(const std::string& name, int flags) {
    return ::_wopen(system_wide_name(name.c_str()).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// The timer resolution is raised to 1 ms for as long as the program runs, so that sleeps
// last what they ask for instead of whole steps of the default 15.6 ms tick. The system
// gives it back when the process ends, however it ends.
const struct TimerResolution {
    TimerResolution() { timeBeginPeriod(1); }
    ~TimerResolution() { timeEndPeriod(1); }
} timer_resolution;

int64_t counter_frequency() {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 0;
}

}  // namespace

int system_open_read(const char* name) {
    const int fd = open_wide(name, _O_RDONLY);
    if (fd < 0) return -1;
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFDIR)) {
        ::_close(fd);
        return -1;
    }
    return fd;
}

int64_t system_read(int fd, void* dst, size_t n) {
    return ::_read(fd, dst, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
}

int64_t system_file_size(int fd) {
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool system_write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const int put = ::_write(fd, data, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
        if (put < 0) return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

void system_close(int fd) { ::_close(fd); }

bool system_counter_usable() { return counter_frequency() != 0; }

double system_counter_seconds() {
    // The period is computed once and stored as a double, then every reading is the
    // counter's value times that period.
    static const double period = 1.0 / static_cast<double>(counter_frequency());
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * period;
}

uint32_t system_tick_count_ms() { return GetTickCount(); }

void system_sleep_ms(int32_t ms) {
    if (ms <= 0) return;
    // Sleep may end up to a tick early by the counter; sleeping again for what is left keeps
    // every sleep at least as long as asked.
    const double end = system_counter_seconds() + ms * 0.001;
    DWORD left = static_cast<DWORD>(ms);
    for (;;) {
        Sleep(left);
        const double remaining = end - system_counter_seconds();
        if (remaining <= 0) return;
        left = static_cast<DWORD>(remaining * 1000.0) + 1;
    }
}

std::string system_program_name() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return {};
    const std::string full = system_code_page_name(path);
    return full.substr(full.find_last_of("/\\") + 1);
}

// A closed file is kept by the system itself.
void system_files_changed() {}
