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

namespace {

// The folder a path lies in, for the temporary file and the folder sync.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Where the new contents must land: a symbolic link is followed, so that the file it names is
// replaced and the link stays.
std::string replacement_target(const char* name) {
    struct stat st;
    if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(name, nullptr);
        if (real) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return name;
}

// A folder that takes no new files may still hold a file that can be written: it is then
// cut and written in place, which loses the old contents should the writing fail, but keeps
// the save from being lost altogether.
int32_t open_in_place(const std::string& target, FileReplacement& r) {
    int fd;
    do {
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 2;
    r = FileReplacement{fd, target, {}};
    return 0;
}

}  // namespace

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

int32_t system_replace_open(const char* name, FileReplacement& r) {
    const std::string target = replacement_target(name);
    // A file that exists but may not be written keeps its contents, as it would if it were
    // opened in place; a folder of that name cannot be replaced at all.
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (S_ISDIR(st.st_mode) || ::access(target.c_str(), W_OK) != 0)) return 2;

    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder_of(target) + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? open_in_place(target, r) : 2;
    // The replacement gets the old file's permissions, or those a new file would get.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return 2;
    }
    r = FileReplacement{fd, target, temp};
    return 0;
}

int32_t system_replace_close(FileReplacement& r, bool ok) {
    if (ok && ::fsync(r.fd) != 0) ok = false;
    if (::close(r.fd) != 0) ok = false;
    r.fd = -1;
    if (r.temp.empty()) return ok ? 0 : 3;  // written in place: nothing to rename
    if (ok && ::rename(r.temp.c_str(), r.target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(r.temp.c_str());
        return 3;
    }
    // The rename is only durable once the folder is on disk too. It cannot be undone now; a
    // folder that cannot be synced still holds the new file, so only a real I/O error counts.
    const int dir = ::open(folder_of(r.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    const bool dir_synced = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS;
    ::close(dir);
    return dir_synced ? 0 : 3;
}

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
