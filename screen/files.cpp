// Files by number, 1 to 255, in text mode: the destinations of the print operations and the
// source of the record reader. A file opened for writing goes to a temporary file beside its
// target and replaces the target only when it is closed, so the old contents survive a failed
// write or a crash until the new ones are complete and on disk. Only where the folder takes
// no new file is the file written in place.
#include "screen/screen.h"
#include "screen/system.h"

#include <array>
#include <string>
#include <utility>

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
    // Writing: bytes not yet written, the file they replace, and whether any step has failed.
    std::string pending;
    FileReplacement replacement;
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
    const int64_t got = system_read(f.fd, f.chunk.data(), read_chunk);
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

void flush_pending(OpenFile& f) {
    if (!f.failed && !f.pending.empty() && !system_write_all(f.replacement.fd, f.pending.data(), f.pending.size()))
        f.failed = true;
    f.pending.clear();
}

int32_t open_for_reading(OpenFile& f, const char* name) {
    const int fd = system_open_read(name);
    if (fd < 0) return 2;
    f = OpenFile{};
    f.open = true;
    f.mode = FileMode::Read;
    f.fd = fd;
    return 0;
}

int32_t open_for_writing(OpenFile& f, const char* name) {
    FileReplacement replacement;
    if (system_replace_open(name, replacement) != 0) return 2;
    f = OpenFile{};
    f.open = true;
    f.mode = FileMode::Write;
    f.replacement = std::move(replacement);
    return 0;
}

int32_t close_writing(OpenFile& f) {
    flush_pending(f);
    return system_replace_close(f.replacement, !f.failed);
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
        system_close(f->fd);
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
