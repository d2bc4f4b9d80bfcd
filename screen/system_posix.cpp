// The system services of screen/system.h on POSIX systems.
#include "screen/system.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <thread>
#include <unistd.h>

int system_open_read(const char* name) {
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // A folder opens for reading here but is no file to read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t system_read(int fd, void* dst, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, dst, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int64_t system_file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool system_write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

void system_close(int fd) { ::close(fd); }

bool system_counter_usable() {
    timespec resolution{};
    return clock_getres(CLOCK_MONOTONIC, &resolution) == 0;
}

double system_counter_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are added apart so that no precision is lost to one large
    // nanosecond count.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The process-times clock, which runs steadily forward from a fixed point, truncated to 32 bits.
uint32_t system_tick_count_ms() {
    tms unused{};
    static const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const int64_t ticks = static_cast<int64_t>(times(&unused));
    return static_cast<uint32_t>(ticks * 1000 / (ticks_per_second > 0 ? ticks_per_second : 100));
}

void system_sleep_ms(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string system_program_name() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string full(path, static_cast<size_t>(n));
    return full.substr(full.rfind('/') + 1);
}

#ifndef __EMSCRIPTEN__
// The browser's form is in system_web.cpp.
void system_files_changed() {}
#endif
