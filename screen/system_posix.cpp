// The system services of screen/system.h on POSIX systems.
#include "screen/system.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <random>
#include <sys/file.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <thread>
#include <unistd.h>

namespace {

bool fail(int& reason, int why) {
    reason = why;
    return false;
}

// Opens without ever waiting: a FIFO without a writer or a device opens at once or fails, and
// is then refused for what it is. The descriptor goes back to blocking reads and writes, which
// a regular file never waits on anyway. -1 with reason: EISDIR for a folder, system_not_regular
// for anything else that is no regular file.
int open_regular(const char* path, int flags, int& reason) {
    int fd;
    do {
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0) {
        // What cannot be opened at all (a socket) is refused for what it is.
        const int why = errno;
        const bool other = ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
        return fail(reason, !other ? why : S_ISDIR(st.st_mode) ? EISDIR : system_not_regular), -1;
    }
    const int why = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : system_not_regular;
    if (why != 0) {
        ::close(fd);
        return fail(reason, why), -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int system_open_read(const char* name) {
    int reason = 0;
    return open_regular(name, O_RDONLY, reason);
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

void system_precise_wakeups() {
#ifdef __linux__
    // The default timer slack lets a sleep end up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

int64_t system_thread_cpu_ns() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::string system_program_name() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string full(path, static_cast<size_t>(n));
    return full.substr(full.rfind('/') + 1);
}

// ---------------------------------------------------------------- the save path
// A save writes the new contents to a temporary file beside the target, unnamed where the file
// system can make one, and renames it onto the target once it is complete and on disk. Where
// the rename would take the file from the others who share it, or cannot be made, the target is
// written over in place. Every save and every locked read of a target holds a lock on it
// (flock: exclusive for saves, shared for reads), so that no read and no other save sees an
// in-place write half done; a temporary file is locked by its save from before it has a name
// until after its rename, which keeps it from the clean-up of other saves.

std::string system_error_text(int reason) {
    if (reason == system_not_regular) return "not a regular file";
    return std::strerror(reason);
}

bool system_missing(int reason) { return reason == ENOENT; }

namespace {

// How long a save and a read wait for whoever holds the target's lock: this program's saves
// hold it for a moment's writing of a small file; a read at start-up gives up sooner, so a file
// another program keeps locked costs the start two seconds at most.
constexpr double save_lock_wait_seconds = 5.0;
constexpr double read_lock_wait_seconds = 2.0;
constexpr double rename_lock_wait_seconds = 1.0;

// Takes a lock on fd (LOCK_EX or LOCK_SH), waiting at most seconds for whoever holds it. A
// file system without locks counts as locked.
bool lock_within(int fd, int kind, int& reason, double seconds = save_lock_wait_seconds) {
    const double give_up = system_counter_seconds() + seconds;
    for (;;) {
        if (::flock(fd, kind | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (system_counter_seconds() > give_up) return fail(reason, EWOULDBLOCK);
        system_sleep_ms(1);
    }
}

bool try_lock(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}

bool same_file(int fd, const std::string& path) {
    struct stat by_fd, by_name;
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 && by_fd.st_dev == by_name.st_dev &&
           by_fd.st_ino == by_name.st_ino;
}

// Where the new contents must land: symbolic links are followed one after another, as many as
// the system follows when it opens a name (40), to the name the last one gives, which need not
// exist yet, so that the file a link names is replaced or made there and the link stays.
bool replacement_target(const char* name, std::string& target, int& reason) {
    constexpr int most_links = 40;
    target = name;
    for (int hops = 0;; ++hops) {
        char text[PATH_MAX];
        const ssize_t length = ::readlink(target.c_str(), text, sizeof text);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return true;
        if (hops == most_links) return fail(reason, ELOOP);
        std::string next(text, static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = next;
    }
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a save of <base>: ".<base>.", twelve letters or digits, ".pellix-save",
// made with the owner's reading and writing rights alone, which it keeps until it is complete.
constexpr size_t temp_random_length = 12;
constexpr char temp_suffix[] = ".pellix-save";
constexpr char temp_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr mode_t temp_mode = 0600;

std::string temp_name(const std::string& folder, const std::string& base) {
    // Seeded again in a forked child, which would otherwise try the same names as its parent.
    static std::mt19937 random;
    static pid_t seeded_for = 0;
    if (seeded_for != ::getpid()) {
        seeded_for = ::getpid();
        random.seed(std::random_device{}() ^ static_cast<unsigned>(seeded_for));
    }
    std::uniform_int_distribution<size_t> pick(0, sizeof temp_letters - 2);
    std::string name = folder + "/." + base + ".";
    for (size_t i = 0; i < temp_random_length; ++i) name += temp_letters[pick(random)];
    return name + temp_suffix;
}

bool is_temp_name(const std::string& entry, const std::string& base) {
    const std::string prefix = "." + base + ".";
    const size_t suffix_length = sizeof temp_suffix - 1;
    if (entry.size() != prefix.size() + temp_random_length + suffix_length || !entry.starts_with(prefix) ||
        !entry.ends_with(temp_suffix))
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + temp_random_length; ++i)
        if (entry[i] == '\0' || !std::strchr(temp_letters, entry[i])) return false;
    return true;
}

// Removes the temporary files of this program's saves that a crash interrupted before their
// rename. A file goes only when everything marks it as one: its exact name, a regular file
// with one link, owned by the user saving now, with the rights a temporary file has while it
// is written (or the target's own, which it takes just before its rename), and no living save
// holding its lock. Where the file system keeps no locks, only files untouched for a minute go.
void remove_stale_temps(const std::string& folder, const std::string& base, mode_t target_mode) {
    constexpr time_t unlocked_stale_after_seconds = 60;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_name(entry->d_name, base)) continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
            ((st.st_mode & 07777) == temp_mode || (st.st_mode & 07777) == target_mode)) {
            int locked;
            do {
                locked = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (locked != 0 && errno == EINTR);
            const bool stale = locked == 0 || (errno != EWOULDBLOCK && std::time(nullptr) - st.st_mtime >
                                                                            unlocked_stale_after_seconds);
            // The name must still be the file that was found free.
            if (stale && same_file(fd, path)) ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// A file in folder with no name, so that a crash while it is written leaves nothing behind;
// -1 with errno when the folder or its file system cannot make one.
int create_unnamed(const std::string& folder) {
#ifdef O_TMPFILE
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, temp_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        try_lock(fd);  // nobody else knows the file: the lock is free
        ::fchmod(fd, temp_mode);  // whatever the umask took away
    }
    return fd;
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// File systems that make no unnamed files say so in one of these ways.
bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A new named temporary file beside the target, for file systems without unnamed files,
// locked from just after it is made. A save clearing leftovers may have taken the new name
// away before the lock: the name is made again then.
int create_named(const std::string& folder, const std::string& base, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(folder, base);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, temp_mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (try_lock(fd) && same_file(fd, name)) {
            ::fchmod(fd, temp_mode);  // whatever the umask took away
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Gives the complete unnamed file a temporary name beside its target, the one step before it
// replaces the target (a name can be given only where none exists yet).
bool name_unnamed(int fd, SystemSave& save, int& reason) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        save.temp = temp_name(save.folder, save.base);
        if (::linkat(fd, "", AT_FDCWD, save.temp.c_str(), AT_EMPTY_PATH) == 0) return true;
        // Without the right to link a descriptor itself, its entry under /proc still links.
        if (errno != EEXIST && ::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, save.temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) break;
    }
    // The name is not this file's: nothing may remove it.
    const int why = errno;
    save.temp.clear();
    return fail(reason, why);
}

// Makes the folder's new entry durable. It cannot be undone by then; a folder that cannot be
// synced still holds the new file, so only a real I/O error counts.
bool sync_folder(const std::string& folder, int& reason) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return true;
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS;
    if (!synced) reason = errno;
    ::close(dir);
    return synced;
}

bool write_all(int fd, const std::string& data, int& reason) {
    return system_write_all(fd, data.data(), data.size()) || fail(reason, errno);
}

// Only a regular file, or no file yet, may be replaced; one that this process may not write
// keeps its contents, as it would if it were opened in place. st is filled for a regular file.
bool replaceable(const std::string& target, struct stat& st, bool& exists, int& reason) {
    exists = false;
    if (::stat(target.c_str(), &st) != 0) return errno == ENOENT || fail(reason, errno);
    if (S_ISDIR(st.st_mode)) return fail(reason, EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(reason, system_not_regular);
    exists = true;
    return ::access(target.c_str(), W_OK) == 0 || fail(reason, errno);
}

// Whether a rename onto the target would be refused or would take the file from those who
// share it, so that the save must write it in place: a file with other names (hard links)
// that must keep showing the records; a file of another user in a sticky folder, whose
// entry only its owner may replace; a file whose group a new file cannot take. fd is the new
// temporary file, which takes the old file's owner (where this user may give it) and group.
bool must_write_in_place(const struct stat& old, int fd, const std::string& folder) {
    if (old.st_nlink > 1) return true;
    struct stat dir;
    const uid_t me = ::geteuid();
    if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && me != 0 && old.st_uid != me && dir.st_uid != me)
        return true;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return false;
    struct stat made;
    return ::fstat(fd, &made) != 0 || made.st_gid != old.st_gid;
}

// The mode a new file gets.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the target over in place under its lock: the new bytes go over the old ones and the
// rest is cut off. A renaming save may have put a new file under the name while this one
// waited for the lock; the new file is opened and locked then.
bool finish_in_place(SystemSave& save, const std::string& data, int& reason) {
    int fd = static_cast<int>(save.handle);
    for (int attempt = 0;; ++attempt) {
        if (!lock_within(fd, LOCK_EX, reason)) break;
        if (same_file(fd, save.target) || attempt == 10) {
            const bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, data, reason) &&
                            ::ftruncate(fd, static_cast<off_t>(data.size())) == 0 && ::fsync(fd) == 0;
            if (!ok && reason == 0) reason = errno;
            ::close(fd);
            return ok;
        }
        ::close(fd);
        fd = open_regular(save.target.c_str(), O_WRONLY, reason);
        if (fd < 0) return false;
    }
    ::close(fd);
    return false;
}

}  // namespace

int system_open_locked_read(const char* name, int& reason) {
    const int fd = open_regular(name, O_RDONLY, reason);
    if (fd < 0) return -1;
    if (!lock_within(fd, LOCK_SH, reason, read_lock_wait_seconds)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool system_save_open(const char* name, SystemSave& save, int& reason) {
    save = SystemSave{};
    struct stat old{};
    bool exists = false;
    if (!replacement_target(name, save.target, reason) || !replaceable(save.target, old, exists, reason)) return false;
    save.folder = folder_of(save.target);
    save.base = base_of(save.target);
    save.mode = exists ? old.st_mode & 07777 : new_file_mode();
    remove_stale_temps(save.folder, save.base, save.mode);

    save.unnamed = true;
    int fd = create_unnamed(save.folder);
    if (fd < 0 && unnamed_unsupported(errno)) {
        save.unnamed = false;
        fd = create_named(save.folder, save.base, save.temp);
    }
    // A folder that takes no new files may still hold a file that can be written.
    const bool closed_folder = fd < 0 && exists && (errno == EACCES || errno == EPERM);
    if (fd < 0 && !closed_folder) return fail(reason, errno);
    if (fd >= 0 && exists && must_write_in_place(old, fd, save.folder)) {
        ::close(fd);
        if (!save.temp.empty()) ::unlink(save.temp.c_str());
        fd = -1;
    }
    if (fd >= 0) {
        save.handle = fd;
        return true;
    }
    save.temp.clear();
    save.in_place = true;
    fd = open_regular(save.target.c_str(), O_WRONLY, reason);
    save.handle = fd;
    return fd >= 0;
}

bool system_save_finish(SystemSave& save, const std::string& data, int& reason) {
    if (save.handle < 0) return fail(reason, EBADF);
    if (save.in_place) {
        const bool ok = finish_in_place(save, data, reason);
        save = SystemSave{};
        return ok;
    }
    const int fd = static_cast<int>(save.handle);
    struct stat st;
    bool exists = false;
    // The target may have become something else while the file was written. The unnamed file
    // gets its name only now, just before the rename, so that a crash leaves a name behind only
    // between these two steps; it takes its final rights just before that.
    bool ok = write_all(fd, data, reason) && (::fsync(fd) == 0 || fail(reason, errno)) &&
              (::fchmod(fd, save.mode) == 0 || fail(reason, errno)) && replaceable(save.target, st, exists, reason);
    if (ok && save.unnamed) ok = name_unnamed(fd, save, reason);
    bool refused = false;
    if (ok) {
        // The save holds the target's lock while it replaces it, as an in-place save does. A
        // rename never tears what another holds open, so it waits less for a lock another
        // program keeps, and goes ahead without it then.
        int unused = 0;
        const int old = exists ? open_regular(save.target.c_str(), O_RDONLY, unused) : -1;
        if (old >= 0) lock_within(old, LOCK_EX, unused, rename_lock_wait_seconds);
        ok = ::rename(save.temp.c_str(), save.target.c_str()) == 0 || fail(reason, errno);
        refused = !ok && exists && (reason == EPERM || reason == EACCES);
        if (old >= 0) ::close(old);
    }
    if (!ok && !save.temp.empty()) ::unlink(save.temp.c_str());
    // Closing ends the temporary file's lock, after its name is gone.
    ::close(fd);
    ok = ok && sync_folder(save.folder, reason);
    // A rename refused for a file that may be written: it is written in place instead.
    if (refused) {
        const int target = open_regular(save.target.c_str(), O_WRONLY, reason);
        save.handle = target;
        ok = target >= 0 && finish_in_place(save, data, reason);
    }
    save = SystemSave{};
    return ok;
}

#ifndef __EMSCRIPTEN__
// The browser's form is in system_web.cpp.
void system_files_changed() {}
#endif
