// Fuzzes the record file: the input is the content of High.scr. Whatever it holds, loading
// must give names the reader can produce, and the loaded table must save and load back as
// the same table. The same bytes are then taken as a typed line: the name record entry makes
// of it must survive a save and a load as well.
#include "game/records.h"
#include "screen/screen.h"
#include "tests/support/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_records: %s\n", what);
    std::abort();
}

// What a name can be after a load: at most a text field, no quote, CR, LF or zero byte, no
// 0x1A (it ends the data), and no blank or tab at its start.
void check_loaded_name(const std::string& name) {
    if (name.size() > field_text_limit) fail("name longer than a text field");
    if (name.find_first_of(std::string("\"\r\n\x1A\0", 5)) != std::string::npos) fail("name holds a byte the reader never keeps");
    if (!name.empty() && (name[0] == ' ' || name[0] == '\t')) fail("name begins with a blank");
}

// The table as a save can keep it: names past record_name_limit lose their last bytes, since
// a field of the full 1024 bytes would leave the comma after it unread.
RecordTable as_saved(RecordTable t) {
    for (RecordEntry& e : t.entries)
        if (e.name.size() > record_name_limit) e.name.resize(record_name_limit);
    return t;
}

void save_and_reload(const RecordTable& t, const char* what) {
    records = t;
    records_save();
    std::string expected = records_compose(t);
    std::string crlf;
    for (const char c : expected) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    if (read_file("High.scr") != crlf) fail("the saved bytes are not the composed table");
    records = RecordTable{};
    records_load();
    if (!(records == as_saved(t))) fail(what);
}

// Seeds: files as the game writes them, hand-edited ones, and the awkward lengths.
void write_seeds(const char* folder) {
    const std::string seeds[] = {
        "Ann,          7\r\n,              0\r\n",
        ",              0\r\n,              0\r\n",
        "ABCDEFGHIJKLMN,-2147483648\r\nBob  ,         2147483647\r\n",
        "\"Smith, J\" junk,  12\r\n\"Bob\", 6\r\n",
        "\r\n\r\n  Ann, 5\n\n\tBob,6\n",
        "Ann, 5\r\nBo\x1A" "b, 6\r\n",
        "a,b,     5\r\nc,    3\r\n",
        std::string(1024, 'n') + ",   7\r\nBob, 6\r\n",
        std::string(1023, 'n') + ",   7\r\nBob, 6\r\n",
        "Ann, 123456789012345\r\nBob, 6\r\n",
        std::string("An\0n, 5\rBob\r, \"-\" 9", 20),
    };
    fs::create_directories(folder);
    int n = 0;
    for (const std::string& s : seeds) write_file((fs::path(folder) / ("seed_" + std::to_string(n++))).string(), s);
}

fs::path work_folder, start_folder;

// High.scr is read and written in the current folder; libFuzzer's own paths may be relative
// to the folder it started in, so each run goes to the work folder and comes back.
struct InWorkFolder {
    InWorkFolder() { fs::current_path(work_folder); }
    ~InWorkFolder() { fs::current_path(start_folder); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("PELLIX_FUZZ_SEEDS")) write_seeds(seeds);
    // A folder of its own, in memory when there is one, since every save syncs the file.
    work_folder = make_temp_folder("pellix-fuzz-records-", fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::path());
    if (work_folder.empty()) fail("no temporary folder");
    start_folder = fs::current_path();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const InWorkFolder in_work_folder;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    write_file("High.scr", bytes);
    records = RecordTable{{{"junk", 99}, {"junk", 99}}};
    records_load();
    const RecordTable loaded = records;
    for (const RecordEntry& e : loaded.entries) check_loaded_name(e.name);
    save_and_reload(loaded, "a loaded table did not load back after saving");

    // The same bytes as a typed line: line input never returns a CR or a zero byte.
    std::string line;
    for (const char c : bytes)
        if (c != '\r' && c != '\0') line += c;
    const std::string name = record_name_from_line(line);
    if (name.size() > record_name_limit) fail("typed name longer than the limit");
    check_loaded_name(name);
    RecordTable t = loaded;
    t.entries[0].name = name;
    save_and_reload(t, "a typed name did not load back after saving");
    return 0;
}
