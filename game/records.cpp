// The two records, their file High.scr and the field reader: the reader works on a
// FieldSource and the writer composes print items, so the format is the same for files and
// for typed lines, and opening files happens only in records_load and records_save.
#include "game/records.h"

#include "screen/screen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

RecordTable records;

namespace {

constexpr int32_t record_file_number = 1;
constexpr const char* record_file_name = "High.scr";

// Set when High.scr exists but could not be read at start-up, with the reason.
bool unreadable = false;
bool told_unreadable = false;
std::string unreadable_reason;

void remember_unreadable() {
    unreadable = true;
    unreadable_reason = file_error();
}

void say_not_saved(const std::string& reason) {
    std::fprintf(stderr, "pellix: could not save the records to %s: %s\n", record_file_name, reason.c_str());
}

bool is_blank(int32_t c) { return c == ' ' || c == '\t'; }

// The scanner behind both field reads: text mode keeps blanks and ends after a closing quote,
// integer mode ends at an unquoted blank and reads on through quotes.
std::string field_read(FieldSource& source, bool text_mode, size_t limit) {
    // Every byte read counts; collected bytes stop at limit, so the count passes limit +
    // field_skip_limit only when that many were passed over.
    size_t reads = 0;
    const auto next = [&]() -> int32_t {
        if (++reads > limit + field_skip_limit) source.cut = true;
        return field_source_next(source);
    };
    int32_t c;
    do {
        c = next();
        if (c < 0) return {};
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');

    std::string field;
    bool quoted = false;
    for (;; c = next()) {
        if (c < 0) break;
        if (is_blank(c)) {
            if (field.empty()) continue;
            if (!text_mode && !quoted) break;
            field += static_cast<char>(c);
        } else if (c == ',') {
            if (!quoted) break;
            field += ',';
        } else if (c == '"') {
            if (!quoted) {
                quoted = true;
                continue;
            }
            quoted = false;
            if (!text_mode) continue;
            // Whatever follows the closing quote belongs to this field and is dropped.
            do {
                c = next();
            } while (c >= 0 && c != ',' && c != '\n' && c != '\r');
            break;
        } else if (c == '\n') {
            break;
        } else if (c == '\r') {
            const int32_t after = next();
            if (after >= 0 && after != '\n') source.given_back = after;
            break;
        } else {
            field += static_cast<char>(c);
        }
        if (field.size() >= limit) break;
    }
    return field;
}

// Decimal text as the integer field gives it: leading white space, a sign, digits up to the
// first other character; no digits give 0, and a value past either end of the 32-bit range
// gives that end.
int32_t parse_decimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr int64_t max_magnitude = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > max_magnitude) magnitude = max_magnitude;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// How a name stands in the file: as held, or inside double quotes when it holds a comma, so
// that the field reader takes the comma as part of the name. A longer name than the reader
// takes whole (only a hand-edited file can give one) loses its last bytes rather than shift
// every field after it.
std::string name_in_file(const std::string& name) {
    // A zero byte would end the printed text before the comma.
    std::string held = name.substr(0, std::min(name.find('\0'), record_name_limit));
    if (held.find(',') == std::string::npos) return held;
    return '"' + held + '"';
}

}  // namespace

FieldSource field_source_file(int32_t file_number) {
    FieldSource source;
    source.file_number = file_number;
    return source;
}

FieldSource field_source_line(std::string line) {
    FieldSource source;
    source.line = std::move(line);
    return source;
}

int32_t field_source_next(FieldSource& source) {
    if (source.cut) return -1;
    if (source.given_back >= 0) {
        const int32_t c = source.given_back;
        source.given_back = -1;
        return c;
    }
    if (source.file_number != 0) return file_read_byte(source.file_number);
    if (source.position >= source.line.size()) return -1;
    return static_cast<unsigned char>(source.line[source.position++]);
}

std::string field_read_text(FieldSource& source) {
    std::string field = field_read(source, true, field_text_limit);
    const size_t zero = field.find('\0');
    if (zero != std::string::npos) field.resize(zero);
    return field;
}

int32_t field_read_int(FieldSource& source) { return parse_decimal(field_read(source, false, field_int_limit)); }

std::string record_name_from_line(const std::string& line) {
    // 0x1A goes before the field is read, so that a name never begins with the blank that
    // stood behind it (the reader would skip that blank when the file is loaded).
    std::string typed;
    typed.reserve(line.size());
    for (const char c : line)
        if (c != '\x1A') typed += c;
    FieldSource source = field_source_line(std::move(typed));
    std::string name = field_read_text(source);
    if (name.size() > record_name_limit) name.resize(record_name_limit);
    return name;
}

void records_update(RecordTable& table, const std::string& name, int32_t points) {
    for (RecordEntry& entry : table.entries) {
        if (entry.score < points) {
            entry.score = points;
            entry.name = name;
        }
    }
}

std::string records_compose(const RecordTable& table) {
    std::string text;
    for (const RecordEntry& entry : table.entries) {
        text += text_compose_string((name_in_file(entry.name) + ",").c_str(), Separator::Pad);
        text += text_compose_int(entry.score, Separator::Newline);
    }
    return text;
}

void records_load() {
    records = RecordTable{};
    unreadable = false;
    told_unreadable = false;
    if (file_open(record_file_number, record_file_name, FileMode::Read) != 0) {
        // A missing file starts an empty table; one that is there but was not read keeps its
        // records from the saves.
        if (!file_error_is_missing()) remember_unreadable();
        return;
    }
    FieldSource source = field_source_file(record_file_number);
    for (RecordEntry& entry : records.entries) {
        entry.name = field_read_text(source);
        entry.score = field_read_int(source);
    }
    if (file_close(record_file_number) != 0) {
        records = RecordTable{};
        remember_unreadable();
    }
}

void records_save() {
    if (unreadable) {
        if (!told_unreadable) say_not_saved(unreadable_reason);
        told_unreadable = true;
        return;
    }
    // The records stay in memory either way; the player is told once that the file does not
    // hold them.
    const bool opened = file_open(record_file_number, record_file_name, FileMode::Write) == 0;
    file_write(record_file_number, records_compose(records));
    if (!opened || file_close(record_file_number) != 0) say_not_saved(file_error());
}
