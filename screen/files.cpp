// Files by number, 1 to 255, in text mode: the destinations of the print operations and the
// source of the record reader. Only regular files are read or replaced: a FIFO, a device or a
// socket is refused without waiting on it. What a file opened for writing receives is held
// until it is closed and then replaces the file whole, through the system's save path
// (screen/system.h), so the old contents survive a failed write or a crash.
#include "screen/screen.h"
#include "screen/system.h"

#include <array>
#include <cerrno>
#include <string>

namespace {

constexpr int32_t first_number = 1;
constexpr int32_t last_number = 255;
constexpr size_t read_chunk = 4096;
constexpr int ctrl_z = 0x1A;

int failure = 0;  // why the last open or close failed, in the system's terms; 0 when it did not

struct NumberedFile {
    bool open = false;
    FileMode mode = FileMode::Read;
    int fd = -1;
    // Reading: a chunk of raw bytes, where the next byte is, whether the data has ended (end of
    // file, a read error, or a byte 0x1A), and why a read failed.
    std::string chunk;
    size_t position = 0;
    bool ended = false;
    int read_error = 0;
    // Writing: the new contents, and the save that puts them in place.
    std::string pending;
    SystemSave save;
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
    const int64_t got = system_read(f.fd, f.chunk.data(), read_chunk);
    if (got <= 0) {
        // The end of the file; a read error ends the data the same way and is told at the close.
        if (got < 0) f.read_error = errno;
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
    if (!name || !*name) return failure = ENOENT, 2;
    NumberedFile opened;
    opened.mode = mode;
    if (mode == FileMode::Read) {
        opened.fd = system_open_locked_read(name, failure);
        if (opened.fd < 0) return 2;
    } else if (mode == FileMode::Write) {
        if (!system_save_open(name, opened.save, failure)) return 2;
    } else {
        return 1;
    }
    opened.open = true;
    f = std::move(opened);
    return 0;
}

int32_t file_close(int32_t number) {
    NumberedFile* f = open_file(number);
    if (!f) return 1;
    failure = 0;
    int32_t result = 0;
    if (f->mode == FileMode::Write) {
        result = system_save_finish(f->save, f->pending, failure) ? 0 : 3;
        system_files_changed();
    } else {
        system_close(f->fd);
        failure = f->read_error;
        result = failure != 0 ? 3 : 0;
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
    if (!f || f->mode != FileMode::Write) return;
    for (const char c : text) {
        if (c == '\n') f->pending += '\r';
        f->pending += c;
    }
}

std::string file_error() { return failure == 0 ? std::string() : system_error_text(failure); }

bool file_error_is_missing() { return system_missing(failure); }
