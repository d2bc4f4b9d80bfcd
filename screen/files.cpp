// Files by number, 1 to 255, in text mode: the destinations of the print operations and the
// source of the record reader. Only regular files are read or replaced: a FIFO, a device or a
// socket is refused without waiting on it. A file opened for writing is written to an unnamed
// file in its target's folder and replaces the target only when it is closed, so the old
// contents survive a failed write or a crash until the new ones are complete and on disk.
// Only where the folder takes no new file is the file written in place.
#include "screen/screen.h"
#include "screen/system.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

constexpr int32_t first_number = 1;
constexpr int32_t last_number = 255;
constexpr size_t read_chunk = 4096;
constexpr size_t write_flush_at = 64 * 1024;
constexpr int ctrl_z = 0x1A;

// ---------------------------------------------------------------- the file system
// Every call into the operating system's files is one of these small functions; the rest of
// the file works on their results, so another platform gives each its own form. Failures
// leave their reason in errno; not_regular stands for "a file that is not a regular file".

constexpr int not_regular = -1;
int failure = 0;  // the reason of the last failed open or close: an errno value or not_regular

bool fail_with(int reason) {
    failure = reason;
    return false;
}

// What a name stands for now: nothing, a regular file (with its permission bits and whether
// this process may write it), or something else (a folder, a FIFO, a device, a socket).
enum class Kind { Missing, Regular, Folder, Other, Unknown };
struct FileState {
    Kind kind = Kind::Unknown;
    mode_t mode = 0;
    bool writable = false;
    int error = 0;  // why the state is Unknown
};

#ifndef _WIN32
FileState fs_state(const std::string& path) {
    FileState state;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        state.error = errno;
        state.kind = errno == ENOENT ? Kind::Missing : Kind::Unknown;
        return state;
    }
    state.kind = S_ISREG(st.st_mode) ? Kind::Regular : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    state.mode = st.st_mode & 07777;
    state.writable = ::access(path.c_str(), W_OK) == 0;
    if (!state.writable) state.error = errno;
    return state;
}

// The target of a symbolic link, relative links taken from the link's own folder; false
// when path is no link.
bool fs_link_target(const std::string& path, std::string& target) {
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return false;
    target.assign(text, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    return true;
}

// Opening never waits: a FIFO without a writer or a device opens at once or fails, and is
// then refused by what it is. The descriptor goes back to blocking reads and writes, which
// a regular file never waits on anyway.
int fs_open_regular(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail_with(errno);
        return -1;
    }
    struct stat st;
    const int reason = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : not_regular;
    if (reason != 0) {
        ::close(fd);
        fail_with(reason);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

ssize_t fs_read(int fd, char* data, size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool fs_write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool fs_cut_to(int fd, size_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0 || fail_with(errno); }
bool fs_rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 || fail_with(errno); }
bool fs_sync(int fd) { return ::fsync(fd) == 0 || fail_with(errno); }
bool fs_close(int fd) { return ::close(fd) == 0 || fail_with(errno); }
bool fs_set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 || fail_with(errno); }
bool fs_remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool fs_replace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 || fail_with(errno);
}

// The permission bits a new file gets.
mode_t fs_new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

#else
// The same operations on Windows. Names reach the system as UTF-16 through the code page's
// table; descriptors are the C library's, opened in binary mode. A temporary file that a save
// is writing is held open without sharing its deletion, which serves as its lock: no other
// save can remove it while it is in use.

int open_wide(const std::string& path, int flags) {
    return ::_wopen(system_wide_name(path.c_str()).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

FileState fs_state(const std::string& path) {
    FileState state;
    const DWORD attributes = GetFileAttributesW(system_wide_name(path.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        state.kind = missing ? Kind::Missing : Kind::Unknown;
        state.error = missing ? ENOENT : EACCES;
        return state;
    }
    state.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder
                 : (attributes & FILE_ATTRIBUTE_DEVICE)  ? Kind::Other
                                                          : Kind::Regular;
    state.writable = !(attributes & FILE_ATTRIBUTE_READONLY);
    if (!state.writable) state.error = EACCES;
    return state;
}

// Links are left to the system: a link is replaced itself.
bool fs_link_target(const std::string&, std::string&) { return false; }

int fs_open_regular(const std::string& path, int flags) {
    const int fd = open_wide(path, flags);
    if (fd < 0) {
        fail_with(errno);
        return -1;
    }
    struct _stati64 st;
    const int reason = ::_fstati64(fd, &st) != 0   ? errno
                       : (st.st_mode & _S_IFDIR)   ? EISDIR
                       : (st.st_mode & _S_IFREG)   ? 0
                                                   : not_regular;
    if (reason != 0) {
        ::_close(fd);
        fail_with(reason);
        return -1;
    }
    return fd;
}

ssize_t fs_read(int fd, char* data, size_t size) { return static_cast<ssize_t>(system_read(fd, data, size)); }
bool fs_write_all(int fd, const char* data, size_t size) { return system_write_all(fd, data, size) || fail_with(errno); }
bool fs_cut_to(int fd, size_t size) { return ::_chsize_s(fd, static_cast<int64_t>(size)) == 0 || fail_with(errno); }
bool fs_rewind(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) == 0 || fail_with(errno); }
// _commit flushes the file's buffers to the disk.
bool fs_sync(int fd) { return ::_commit(fd) == 0 || fail_with(errno); }
bool fs_close(int fd) { return ::_close(fd) == 0 || fail_with(errno); }
// A new file takes the folder's access rights: there are no permission bits to carry over.
bool fs_set_mode(int, mode_t) { return true; }
mode_t fs_new_file_mode() { return 0; }
bool fs_remove(const std::string& path) { return DeleteFileW(system_wide_name(path.c_str()).c_str()) != 0; }
// One step that either leaves the old file or puts the new one in its place, and returns only
// once the change is on disk.
bool fs_replace(const std::string& from, const std::string& to) {
    return MoveFileExW(system_wide_name(from.c_str()).c_str(), system_wide_name(to.c_str()).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           fail_with(EACCES);
}
#endif

#ifdef _WIN32
int process_id() { return ::_getpid(); }
#else
int process_id() { return static_cast<int>(::getpid()); }
#endif

// The name a temporary file gets beside its target: ".<target>.XXXXXX", six letters or digits.
constexpr size_t temp_suffix_length = 6;
constexpr char temp_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
std::string temp_name(const std::string& folder, const std::string& base) {
    // Seeded again in a forked child, which would otherwise try the same names as its parent.
    static std::mt19937 random;
    static int seeded_for = 0;
    if (seeded_for != process_id()) {
        seeded_for = process_id();
        random.seed(std::random_device{}() ^ static_cast<unsigned>(seeded_for));
    }
    std::uniform_int_distribution<size_t> pick(0, sizeof temp_letters - 2);
    std::string name = folder + "/." + base + ".";
    for (size_t i = 0; i < temp_suffix_length; ++i) name += temp_letters[pick(random)];
    return name;
}

bool is_temp_name(const std::string& entry, const std::string& base) {
    const std::string prefix = "." + base + ".";
    if (entry.size() != prefix.size() + temp_suffix_length || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i)
        if (!std::strchr(temp_letters, entry[i]) || entry[i] == '\0') return false;
    return true;
}

#ifndef _WIN32
// Takes the lock that marks a temporary file as in use by the save that writes it; false when
// another process holds it. A file system without locks counts as unlocked.
bool fs_lock(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}

bool fs_same_file(int fd, const std::string& path) {
    struct stat by_fd, by_name;
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 && by_fd.st_dev == by_name.st_dev &&
           by_fd.st_ino == by_name.st_ino;
}

// A file in folder with no name, so that a crash while it is written leaves nothing behind;
// -1 with errno when the folder or its file system cannot make one.
int fs_create_unnamed(const std::string& folder) {
#ifdef O_TMPFILE
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) fs_lock(fd);  // nobody else knows the file: the lock is free
    return fd;
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
}

#else
// Windows makes no unnamed files: every save writes a named temporary file.
int fs_create_unnamed(const std::string&) {
    errno = EOPNOTSUPP;
    return -1;
}
#endif

// File systems that make no unnamed files say so in one of these ways.
bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

#ifndef _WIN32
// A new named temporary file beside the target, for file systems without unnamed files,
// locked from just after it is made. A save clearing leftovers may have taken the new name
// away before the lock: the name is made again then.
int fs_create_named(const std::string& folder, const std::string& base, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(folder, base);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (fs_lock(fd) && fs_same_file(fd, name)) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Gives the complete unnamed file a temporary name beside its target, the one step before it
// replaces the target (a name can be given only where none exists yet).
bool fs_name_unnamed(int fd, const std::string& folder, const std::string& base, std::string& name) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(folder, base);
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        // Without the right to link a descriptor itself, its entry under /proc still links.
        if (errno != EEXIST && ::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) break;
    }
    // The name is not this file's: nothing may remove it.
    name.clear();
    return fail_with(errno);
}

// Removes the temporary files of saves that a crash interrupted before their rename: only the
// regular files named exactly as this file's temporary files, and only those that no living
// save holds locked (a save locks its file before the file has a name, and the lock ends with
// the process). Where the file system keeps no locks, only files untouched for a minute go.
void fs_remove_stale_temps(const std::string& folder, const std::string& base) {
    constexpr time_t unlocked_stale_after_seconds = 60;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_name(entry->d_name, base)) continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            int locked;
            do {
                locked = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (locked != 0 && errno == EINTR);
            const bool stale = locked == 0 || (errno != EWOULDBLOCK && std::time(nullptr) - st.st_mtime >
                                                                            unlocked_stale_after_seconds);
            // The name must still be the file that was found free.
            if (stale && fs_same_file(fd, path)) fs_remove(path);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Makes the folder's new entry durable. It cannot be undone by then; a folder that cannot be
// synced still holds the new file, so only a real I/O error counts.
bool fs_sync_folder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return true;
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS;
    if (!synced) fail_with(errno);
    ::close(dir);
    return synced;
}

#else
// A new named temporary file beside the target, held open without sharing its deletion.
int fs_create_named(const std::string& folder, const std::string& base, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name(folder, base);
        const int fd = open_wide(name, _O_WRONLY | _O_CREAT | _O_EXCL);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool fs_name_unnamed(int, const std::string&, const std::string&, std::string& name) {
    name.clear();
    return fail_with(EOPNOTSUPP);
}

// Removes the temporary files of saves that a crash interrupted: a file that a living save
// still writes cannot be deleted, since it is open without sharing its deletion.
void fs_remove_stale_temps(const std::string& folder, const std::string& base) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(system_wide_name((folder + "/." + base + ".*").c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string entry = system_code_page_name(found.cFileName);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_temp_name(entry, base))
            fs_remove(folder + "/" + entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// MOVEFILE_WRITE_THROUGH has made the replacement durable already.
bool fs_sync_folder(const std::string&) { return true; }
#endif

// ---------------------------------------------------------------- open files

struct NumberedFile {
    bool open = false;
    FileMode mode = FileMode::Read;
    int fd = -1;
    // Reading: a chunk of raw bytes, where the next byte is, and whether the data has ended
    // (end of file, a read error, or a byte 0x1A).
    std::string chunk;
    size_t position = 0;
    bool ended = false;
    // Writing: bytes not yet written, where they go (the target with its folder and name),
    // how the new contents are held until the close, and whether any step has failed.
    std::string pending;
    std::string target, folder, base;
    enum class Holder { Unnamed, Named, InPlace } holder = Holder::Unnamed;
    std::string temp;  // the named temporary file, when there is one
    bool failed = false;
    int write_error = 0;  // why a write failed
};

std::array<NumberedFile, last_number + 1> files;
bool end_handler_registered = false;

NumberedFile* open_file(int32_t number) {
    if (number < first_number || number > last_number) return nullptr;
    NumberedFile& f = files[static_cast<size_t>(number)];
    return f.open ? &f : nullptr;
}

// Makes sure the chunk holds an unread byte; false once the data has ended.
bool fill(NumberedFile& f) {
    if (f.ended) return false;
    if (f.position < f.chunk.size()) return true;
    f.chunk.resize(read_chunk);
    const ssize_t got = fs_read(f.fd, f.chunk.data(), read_chunk);
    if (got <= 0) {
        // The end of the file; a read error ends the data the same way.
        f.chunk.clear();
        f.ended = true;
        return false;
    }
    f.chunk.resize(static_cast<size_t>(got));
    f.position = 0;
    return true;
}

// The next raw byte without taking it, or -1 once the data has ended (a byte 0x1A ends it).
int peek_byte(NumberedFile& f) {
    if (!fill(f)) return -1;
    const int b = static_cast<unsigned char>(f.chunk[f.position]);
    if (b == ctrl_z) {
        f.ended = true;
        return -1;
    }
    return b;
}

void flush_pending(NumberedFile& f) {
    if (!f.failed && !f.pending.empty()) {
        if (!fs_write_all(f.fd, f.pending.data(), f.pending.size())) {
            f.failed = true;
            f.write_error = failure;
        }
    }
    f.pending.clear();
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

// Where the new contents must land: symbolic links are followed one after another to the name
// the last one gives, which need not exist yet, so that the file a link names is replaced or
// made there and the link stays.
bool replacement_target(const char* name, std::string& target) {
    constexpr int most_links = 40;
    target = name;
    for (int hops = 0; hops < most_links; ++hops) {
        std::string next;
        if (!fs_link_target(target, next)) return true;
        target = next;
    }
    return fail_with(ELOOP);
}

// Only a regular file, or no file yet, may be replaced; one that this process may not write
// keeps its contents, as it would if it were opened in place.
bool replaceable(const FileState& state) {
    switch (state.kind) {
        case Kind::Missing: return true;
        case Kind::Regular: return state.writable || fail_with(state.error);
        case Kind::Folder: return fail_with(EISDIR);
        case Kind::Other: return fail_with(not_regular);
        case Kind::Unknown: return fail_with(state.error);
    }
    return false;
}

int32_t open_for_reading(NumberedFile& f, const char* name) {
    // What is no regular file is refused before it is opened at all.
    const FileState state = fs_state(name);
    if (state.kind != Kind::Regular) {
        fail_with(state.kind == Kind::Folder ? EISDIR : state.kind == Kind::Other ? not_regular : state.error);
        return 2;
    }
    const int fd = fs_open_regular(name, O_RDONLY);
    if (fd < 0) return 2;
    f = NumberedFile{};
    f.open = true;
    f.mode = FileMode::Read;
    f.fd = fd;
    return 0;
}

// A folder that takes no new files may still hold a file that can be written: it is then
// written over in place, which loses the old contents should the writing fail halfway, but
// keeps the save from being lost altogether.
int open_in_place(const std::string& target) { return fs_open_regular(target, O_WRONLY | O_CREAT); }

int32_t open_for_writing(NumberedFile& f, const char* name) {
    std::string target;
    if (!replacement_target(name, target)) return 2;
    const FileState state = fs_state(target);
    if (!replaceable(state)) return 2;
    const std::string folder = folder_of(target), base = base_of(target);
    fs_remove_stale_temps(folder, base);

    auto holder = NumberedFile::Holder::Unnamed;
    std::string temp;
    int fd = fs_create_unnamed(folder);
    if (fd < 0 && unnamed_unsupported(errno)) {
        holder = NumberedFile::Holder::Named;
        fd = fs_create_named(folder, base, temp);
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        holder = NumberedFile::Holder::InPlace;
        temp.clear();
        fd = open_in_place(target);
        if (fd < 0) return 2;
    }
    if (fd < 0) {
        fail_with(errno);
        return 2;
    }
    // The replacement gets the old file's permissions, or those a new file would get.
    if (holder != NumberedFile::Holder::InPlace &&
        !fs_set_mode(fd, state.kind == Kind::Regular ? state.mode : fs_new_file_mode())) {
        fs_close(fd);
        if (!temp.empty()) fs_remove(temp);
        return 2;
    }
    f = NumberedFile{};
    f.open = true;
    f.mode = FileMode::Write;
    f.fd = fd;
    f.target = target;
    f.folder = folder;
    f.base = base;
    f.holder = holder;
    f.temp = temp;
    return 0;
}

// Written in place: the new bytes go over the old ones and the rest is cut off, so a write that
// fails at once leaves the old contents.
bool finish_in_place(NumberedFile& f) {
    return fs_rewind(f.fd) && fs_write_all(f.fd, f.pending.data(), f.pending.size()) &&
           fs_cut_to(f.fd, f.pending.size()) && fs_sync(f.fd);
}

int32_t close_writing(NumberedFile& f) {
    bool ok;
    if (f.holder == NumberedFile::Holder::InPlace) {
        ok = !f.failed && finish_in_place(f);
        f.pending.clear();
        return fs_close(f.fd) && ok ? 0 : 3;
    }
    flush_pending(f);
    if (f.failed) fail_with(f.write_error);
    // The target may have become something else while the file was written. The unnamed file
    // gets its name only now, just before the rename, so that a crash leaves a name behind
    // only between these two steps.
    ok = !f.failed && fs_sync(f.fd) && replaceable(fs_state(f.target));
    if (ok && f.holder == NumberedFile::Holder::Unnamed) ok = fs_name_unnamed(f.fd, f.folder, f.base, f.temp);
#ifdef _WIN32
    // Windows renames and removes only a file that is closed: here closing comes first.
    ok = fs_close(f.fd) && ok;
    f.fd = -1;
#endif
    if (ok) ok = fs_replace(f.temp, f.target);
    if (!ok && !f.temp.empty()) fs_remove(f.temp);
    // Closing ends the lock, after the temporary name is gone.
    if (f.fd >= 0) ok = fs_close(f.fd) && ok;
    f.fd = -1;
    if (!ok) return 3;
    return fs_sync_folder(f.folder) ? 0 : 3;
}

void close_every_file() {
    for (int32_t n = first_number; n <= last_number; ++n) file_close(n);
}

}  // namespace

int32_t file_open(int32_t number, const char* name, FileMode mode) {
    if (!end_handler_registered) {
        end_handler_registered = true;
        program_at_end(close_every_file);
    }
    if (number < first_number || number > last_number) return 1;
    NumberedFile& f = files[static_cast<size_t>(number)];
    if (f.open) return 1;
    failure = 0;
    if (!name || !*name) return fail_with(ENOENT), 2;
    switch (mode) {
        case FileMode::Read: return open_for_reading(f, name);
        case FileMode::Write: return open_for_writing(f, name);
    }
    return 1;
}

int32_t file_close(int32_t number) {
    NumberedFile* f = open_file(number);
    if (!f) return 1;
    failure = 0;
    int32_t result = 0;
    if (f->mode == FileMode::Write) {
        result = close_writing(*f);
        system_files_changed();
    } else {
        fs_close(f->fd);
    }
    *f = NumberedFile{};
    return result;
}

int32_t file_read_byte(int32_t number) {
    NumberedFile* f = open_file(number);
    if (!f || f->mode != FileMode::Read) return -1;
    const int b = peek_byte(*f);
    if (b < 0) return -1;
    ++f->position;
    // CR LF reads as LF; any other CR or LF reads as itself.
    if (b == '\r' && peek_byte(*f) == '\n') {
        ++f->position;
        return '\n';
    }
    return b;
}

void file_write(int32_t number, const std::string& text) {
    NumberedFile* f = open_file(number);
    if (!f || f->mode != FileMode::Write || f->failed) return;
    for (const char c : text) {
        if (c == '\n') f->pending += '\r';
        f->pending += c;
    }
    if (f->pending.size() >= write_flush_at && f->holder != NumberedFile::Holder::InPlace) flush_pending(*f);
}

std::string file_error() {
    if (failure == 0) return {};
    if (failure == not_regular) return "not a regular file";
    return std::strerror(failure);
}
