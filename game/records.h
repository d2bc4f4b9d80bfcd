// The record table and its file High.scr, and the field reader that splits it into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RecordEntry {
    std::string name;
    int32_t score = 0;
    bool operator==(const RecordEntry&) const = default;
};
struct RecordTable {
    RecordEntry entries[2];
    bool operator==(const RecordTable&) const = default;
};
extern RecordTable records;

// Fills the table from High.scr; both entries empty with 0 when it cannot be read. A High.scr
// that exists but cannot be read (its rights, a lock another program holds, a read error) is
// then left alone by every save of the run.
void records_load();
// Writes the table to High.scr, replacing the file whole; the old file stays when that fails,
// and standard error gets one line with the reason. A file the load could not read is not
// written, and the line for it comes once in a run.
void records_save();

// The longest name that is saved and read back whole: one byte less than a text field holds,
// so that the comma after it is always read.
constexpr size_t record_name_limit = 1023;

// The name record entry takes from a typed line: the line's first field, without any byte
// 0x1A (it would end the file's data), at most record_name_limit bytes.
std::string record_name_from_line(const std::string& line);
// Puts points and name into each entry whose score is below points; the two tests are
// separate, so a game may replace either entry, both or neither.
void records_update(RecordTable& table, const std::string& name, int32_t points);
// The bytes records_save hands to file 1, with "\n" line ends (the file gets CR LF).
std::string records_compose(const RecordTable& table);

// Where the field reader takes its bytes: the file open under file_number (1-255), or, when
// file_number is 0, the bytes of line from its start. Every byte 0-255 is a character; the
// source ends only when the file or the line is exhausted.
struct FieldSource {
    int32_t file_number = 0;
    std::string line;
    size_t position = 0;
    int32_t given_back = -1;  // a character the reader put back, read next
    bool cut = false;         // a field read gave up on a run of bytes too long to hold one: the source has ended
};
FieldSource field_source_file(int32_t file_number);
FieldSource field_source_line(std::string line);
// The next character, 0-255, or -1 at the end of the source.
int32_t field_source_next(FieldSource& source);

// The field limits: characters collected at most.
constexpr size_t field_text_limit = 1024;
constexpr size_t field_int_limit = 11;

// The most bytes one field read passes over without collecting them (blanks and line ends
// before it, what follows a closing quote); past it the source counts as ended, so a huge file
// of blanks is read no further than a short one.
constexpr size_t field_skip_limit = 64 * 1024;

// Reads the next field as text: blanks and line ends before it skipped, ended by an unquoted
// comma, a line end or the limit; quotes are not kept, and after a closing quote the rest of
// the field up to its comma or line end is dropped. At most 1024 bytes, cut at a zero byte.
std::string field_read_text(FieldSource& source);
// Reads the next field as a decimal integer (at most 11 characters; an unquoted blank also
// ends it). No digits give 0; a value beyond the 32-bit range gives the nearest end of it.
int32_t field_read_int(FieldSource& source);
