// Files by number, 1 to 255, in text mode: the destinations of the print operations and the
// source of the record reader. A file opened for writing goes to a temporary file beside its
// target and replaces the target only when it is closed, so the old contents survive a failed
// write or a crash until the new ones are complete and on disk. Only where the folder takes
// no new file is the file written in place.
#include "screen/screen.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t first_number = 1;
constexpr int32_t last_number = 255;
constexpr size_t read_chunk = 4096;
constexpr size_t write_flush_at = 64 * 1024;
constexpr int ctrl_z = 0x1A;

struct OpenFile {
    bool open = false;
    FileMode mode = FileMode::Read;
    int fd = -1;
    // Reading: a chunk of raw bytes, where the next byte is, and whether the data has ended
    // (end of file, a read error, or a byte 0x1A).
    std::string chunk;
    size_t position = 0;
    bool ended = false;
    // Writing: bytes not yet written, where they go, and whether any step has failed.
    std::string pending;
    std::string target;
    std::string temp;
    bool failed = false;
};

std::array<OpenFile, last_number + 1> files;
bool end_handler_registered = false;

OpenFile* open_file(int32_t number) {
    if (number < first_number || number > last_number) return nullptr;
    OpenFile& f = files[static_cast<size_t>(number)];
    return f.open ? &f : nullptr;
}

// Makes sure the chunk holds an unread byte; false once the data has ended.
bool fill(OpenFile& f) {
    if (f.ended) return false;
    if (f.position < f.chunk.size()) return true;
    f.chunk.resize(read_chunk);
    ssize_t got;
    do {
        got = ::read(f.fd, f.chunk.data(), read_chunk);
    } while (got < 0 && errno == EINTR);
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
int peek_byte(OpenFile& f) {
    if (!fill(f)) return -1;
    const int b = static_cast<unsigned char>(f.chunk[f.position]);
    if (b == ctrl_z) {
        f.ended = true;
        return -1;
    }
    return b;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

void flush_pending(OpenFile& f) {
    if (!f.failed && !f.pending.empty() && !write_all(f.fd, f.pending.data(), f.pending.size()))
        f.failed = true;
    f.pending.clear();
}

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

int32_t open_for_reading(OpenFile& f, const char* name) {
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 2;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return 2;
    }
    f = OpenFile{};
    f.open = true;
    f.mode = FileMode::Read;
    f.fd = fd;
    return 0;
}

// A folder that takes no new files may still hold a file that can be written: it is then
// cut and written in place, which loses the old contents should the writing fail, but keeps
// the save from being lost altogether.
int32_t open_in_place(OpenFile& f, const std::string& target) {
    int fd;
    do {
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 2;
    f = OpenFile{};
    f.open = true;
    f.mode = FileMode::Write;
    f.fd = fd;
    f.target = target;
    return 0;
}

int32_t open_for_writing(OpenFile& f, const char* name) {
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
    if (fd < 0) return errno == EACCES || errno == EPERM ? open_in_place(f, target) : 2;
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
    f = OpenFile{};
    f.open = true;
    f.mode = FileMode::Write;
    f.fd = fd;
    f.target = target;
    f.temp = temp;
    return 0;
}

int32_t close_writing(OpenFile& f) {
    flush_pending(f);
    bool ok = !f.failed;
    if (ok && ::fsync(f.fd) != 0) ok = false;
    if (::close(f.fd) != 0) ok = false;
    f.fd = -1;
    if (f.temp.empty()) return ok ? 0 : 3;  // written in place: nothing to rename
    if (ok && ::rename(f.temp.c_str(), f.target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(f.temp.c_str());
        return 3;
    }
    // The rename is only durable once the folder is on disk too. It cannot be undone now; a
    // folder that cannot be synced still holds the new file, so only a real I/O error counts.
    const int dir = ::open(folder_of(f.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    const bool dir_synced = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS;
    ::close(dir);
    return dir_synced ? 0 : 3;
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
    OpenFile& f = files[static_cast<size_t>(number)];
    if (f.open) return 1;
    if (!name || !*name) return 2;
    switch (mode) {
        case FileMode::Read: return open_for_reading(f, name);
        case FileMode::Write: return open_for_writing(f, name);
    }
    return 1;
}

int32_t file_close(int32_t number) {
    OpenFile* f = open_file(number);
    if (!f) return 1;
    int32_t result = 0;
    if (f->mode == FileMode::Write) {
        result = close_writing(*f);
    } else {
        ::close(f->fd);
    }
    *f = OpenFile{};
    return result;
}

int32_t file_read_byte(int32_t number) {
    OpenFile* f = open_file(number);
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
    OpenFile* f = open_file(number);
    if (!f || f->mode != FileMode::Write || f->failed) return;
    for (const char c : text) {
        if (c == '\n') f->pending += '\r';
        f->pending += c;
    }
    if (f->pending.size() >= write_flush_at) flush_pending(*f);
}
