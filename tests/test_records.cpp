// The record file and its pieces: files by number in text mode with the atomic replace, the
// field reader, the byte format of High.scr, loading hand-made files, the record update and
// the name taken from a typed line; a property test of every name record entry can produce,
// and a crash test of saving under SIGKILL.
#include "game/records.h"
#include "screen/screen.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Files in the folder other than the ones a test made on purpose: leftovers of saves.
std::vector<std::string> files_except(const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator("."))
        if (std::find(expected.begin(), expected.end(), entry.path().filename().string()) == expected.end())
            others.push_back(entry.path().filename().string());
    return others;
}

RecordTable table(std::string name1, int32_t score1, std::string name2, int32_t score2) {
    RecordTable t;
    t.entries[0] = {std::move(name1), score1};
    t.entries[1] = {std::move(name2), score2};
    return t;
}

// Each test runs in a fresh folder of its own, where High.scr is read and written.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.enter("pellix-records", false));
        records = RecordTable{};
    }
    void TearDown() override { folder_.leave(); }
    TestFolder folder_;
};

// ---------------------------------------------------------------- files by number

using Files = InTempDir;

// Every byte file 1 gives for the file's contents, up to the end of the data.
std::string read_back(const std::string& bytes) {
    write_file("in.txt", bytes);
    if (file_open(1, "in.txt", FileMode::Read) != 0) return "<not opened>";
    std::string got;
    for (int32_t b; (b = file_read_byte(1)) >= 0;) got += static_cast<char>(b);
    file_close(1);
    return got;
}

TEST_F(Files, TextModeReading) {
    const struct {
        std::string file, reads;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\nb", "a\nb"},
        {"a\rb\r", "a\rb\r"},
        {"\r\r\n\n\r", "\r\n\n\r"},
        {"ab\x1A" "cd", "ab"},
        {"ab\r\x1A\n", "ab\r"},
        {"\x1A", ""},
        {""s, ""},
        {"a\0b\xFF"s, "a\0b\xFF"s},
        // A CR LF pair split across the reader's chunks still reads as one LF.
        {std::string(4095, 'x') + "\r\n" + "y", std::string(4095, 'x') + "\n" + "y"},
        {std::string(4095, 'x') + "\r" + "y", std::string(4095, 'x') + "\r" + "y"},
        {std::string(4095, 'x') + "\r\x1A", std::string(4095, 'x') + "\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_back(c.file), c.reads) << testing::PrintToString(c.file.substr(0, 16));
}

TEST_F(Files, NumbersAndOpening) {
    write_file("x", "1");
    for (int32_t bad : {0, -1, 256, INT32_MIN}) {
        EXPECT_EQ(file_open(bad, "x", FileMode::Read), 1) << bad;
        EXPECT_EQ(file_close(bad), 1) << bad;
        EXPECT_EQ(file_read_byte(bad), -1) << bad;
    }
    EXPECT_EQ(file_open(255, "x", FileMode::Read), 0);
    EXPECT_EQ(file_open(255, "x", FileMode::Read), 1) << "busy";
    EXPECT_EQ(file_open(255, "y", FileMode::Write), 1) << "busy";
    EXPECT_EQ(file_close(255), 0);
    EXPECT_EQ(file_close(255), 1) << "already closed";
    EXPECT_EQ(file_open(2, "missing", FileMode::Read), 2);
    EXPECT_EQ(file_open(2, "", FileMode::Read), 2);
    EXPECT_EQ(file_open(2, nullptr, FileMode::Write), 2);
    fs::create_directory("folder");
    EXPECT_EQ(file_open(2, "folder", FileMode::Read), 2);
    EXPECT_EQ(file_open(2, "folder", FileMode::Write), 2);
    EXPECT_EQ(file_open(2, "no/such/folder/f", FileMode::Write), 2);
    EXPECT_EQ(file_read_byte(2), -1) << "no file is open under 2";
    EXPECT_EQ(files_except({"x", "folder"}), std::vector<std::string>{});
}

TEST_F(Files, WritingReplacesWholeOnClose) {
    write_file("out", std::string(100, 'o'));
    ASSERT_EQ(file_open(3, "out", FileMode::Write), 0);
    file_write(3, "one\ntwo\r\n");
    text_print_string(3, "x", Separator::Newline);
    text_print_int(3, -7, Separator::Pad);
    text_print_newline(3);
    file_write(4, "nothing is open under 4\n");
    text_print_string(5, "nor under 5", Separator::Newline);
    EXPECT_EQ(read_file("out"), std::string(100, 'o')) << "the old file stays until the close";
    EXPECT_EQ(file_close(3), 0);
    EXPECT_EQ(read_file("out"), "one\r\ntwo\r\r\nx\r\n-7            \r\n");
    EXPECT_EQ(files_except({"out"}), std::vector<std::string>{}) << "no temporary file is left";
    // Reading a file open for writing gives nothing, and writing to one open for reading
    // writes nothing.
    ASSERT_EQ(file_open(3, "out", FileMode::Read), 0);
    file_write(3, "more");
    file_close(3);
    EXPECT_EQ(read_file("out"), "one\r\ntwo\r\r\nx\r\n-7            \r\n");
}

TEST_F(Files, ReplacementKeepsPermissionsAndLinks) {
    write_file("real", "old");
    ::chmod("real", 0640);
    fs::create_symlink("real", "link");
    ASSERT_EQ(file_open(1, "link", FileMode::Write), 0);
    file_write(1, "new");
    EXPECT_EQ(file_close(1), 0);
    EXPECT_TRUE(fs::is_symlink("link"));
    EXPECT_EQ(read_file("real"), "new");
    struct stat st;
    ASSERT_EQ(::stat("real", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Files, FailedWriteKeepsTheOldFile) {
    write_file("High.scr", "old contents\r\n");
    // Writes beyond the size limit fail with EFBIG once the signal is ignored.
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(file_open(1, "High.scr", FileMode::Write), 0);
    file_write(1, std::string(200, 'n'));
    const int32_t closed = file_close(1);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(read_file("High.scr"), "old contents\r\n");
    EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
}

TEST_F(Files, FailedRenameRemovesTheTemporaryFile) {
    ASSERT_EQ(file_open(1, "target", FileMode::Write), 0);
    file_write(1, "text");
    fs::create_directory("target");
    fs::create_directory("target/inside");  // a folder that is not empty cannot be replaced
    EXPECT_EQ(file_close(1), 3);
    EXPECT_TRUE(fs::is_directory("target/inside"));
    EXPECT_EQ(files_except({"target"}), std::vector<std::string>{});
}

// A folder that takes no new files (its owner may not write it) holding a High.scr that may be
// written: the save cannot go through a temporary file and must still reach the file. A
// child does it, as an unprivileged user when the tests run as root, for whom no folder is
// closed.
TEST_F(Files, FileInAClosedFolderIsWrittenInPlace) {
    constexpr uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    fs::create_directory("closed");
    write_file("closed/High.scr", "old contents\r\n");
    if (root) {
        ASSERT_EQ(::chmod(".", 0711), 0);
        ASSERT_EQ(::chown("closed", nobody, nobody), 0);
        ASSERT_EQ(::chown("closed/High.scr", nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod("closed", 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) std::_Exit(10);
        if (::chdir("closed") != 0) std::_Exit(11);
        // The folder must really refuse new files, or this shows nothing.
        if (::open("probe", O_WRONLY | O_CREAT, 0600) >= 0 || errno != EACCES) std::_Exit(12);
        records = table("Ann", 7, "", 0);
        records_save();
        if (file_open(1, "missing.scr", FileMode::Write) != 2) std::_Exit(13);
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod("closed", 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("closed/High.scr"), "Ann," + std::string(10, ' ') + " 7\r\n," + std::string(13, ' ') + " 0\r\n");
    EXPECT_EQ(fs::directory_iterator("closed")->path().filename(), "High.scr");
    EXPECT_EQ(std::distance(fs::directory_iterator("closed"), fs::directory_iterator()), 1);
}

TEST_F(Files, ProgramEndClosesOpenFiles) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        file_open(9, "kept", FileMode::Write);
        file_write(9, "written before the end\n");
        program_end(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("kept"), "written before the end\r\n");
}

// ---------------------------------------------------------------- field reader

// The fields a line gives, read as text until the source is exhausted.
std::vector<std::string> text_fields(const std::string& line) {
    FieldSource source = field_source_line(line);
    std::vector<std::string> fields;
    while (fields.size() < 10) {
        const bool exhausted = source.given_back < 0 && source.position >= source.line.size();
        if (exhausted) break;
        fields.push_back(field_read_text(source));
    }
    return fields;
}

TEST(FieldReader, TextFields) {
    using V = std::vector<std::string>;
    const struct {
        std::string line;
        V fields;
    } cases[] = {
        {"Ann, 5", {"Ann", "5"}},
        {"  \t\r\n Ann", {"Ann"}},
        {"   ", {""}},
        {"a b ,c", {"a b ", "c"}},
        {",,x", {"", "", "x"}},
        {"\"a,b\" junk,c", {"a,b", "c"}},
        {"\"  a\"", {"a"}},
        {"\"a\nb\"", {"a", "b"}},  // a line end inside quotes ends the field too
        {"\"\",x", {"", "x"}},
        {"ab\rcd", {"ab", "cd"}},  // the byte after a CR is given back
        {"ab\r\ncd", {"ab", "cd"}},
        {"ab\r", {"ab"}},
        {"a\"b\"c,d", {"ab", "d"}},
        {"x\0y,z"s, {"x", "z"}},
        {std::string(1030, 'q'), {std::string(1024, 'q'), "qqqqqq"}},
        {"\"" + std::string(1030, 'q'), {std::string(1024, 'q'), "qqqqqq"}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_fields(c.line), c.fields) << testing::PrintToString(c.line.substr(0, 20));
}

TEST(FieldReader, IntegerFields) {
    const struct {
        std::string line;
        std::vector<int32_t> values;
    } cases[] = {
        {" 7", {7}},
        {"-7\r\n+8", {-7, 8}},
        {"2147483647,2147483648", {INT32_MAX, INT32_MAX}},
        {"-2147483648 -2147483649", {INT32_MIN, INT32_MIN}},
        {"99999999999 -9999999999", {INT32_MAX, INT32_MIN}},
        {"-2147483648,", {INT32_MIN, 0}},  // the limit leaves the comma for the next field
        {"123456789012345", {INT32_MAX, 2345}},  // 11 characters, then the rest
        {"1 2", {1, 2}},
        {"\"1 2\" 3", {1, 3}},
        {"12abc,x,", {12, 0}},
        {"\v\f-5", {-5}},
        {"- 5", {0, 5}},
        {"", {0}},
        {"0x10", {0}},
    };
    for (const auto& c : cases) {
        FieldSource source = field_source_line(c.line);
        std::vector<int32_t> got;
        for (size_t i = 0; i < c.values.size(); ++i) got.push_back(field_read_int(source));
        EXPECT_EQ(got, c.values) << c.line;
    }
}

// ---------------------------------------------------------------- the record file

using RecordFile = InTempDir;

TEST_F(RecordFile, ByteFormat) {
    const std::string crlf = "\r\n";
    const struct {
        RecordTable t;
        std::string bytes;
    } cases[] = {
        {table("Ann", 7, "", 0), "Ann," + std::string(10, ' ') + " 7" + crlf + "," + std::string(13, ' ') + " 0" + crlf},
        {table("", 0, "", 0), "," + std::string(13, ' ') + " 0" + crlf + "," + std::string(13, ' ') + " 0" + crlf},
        {table("ABCDEFGHIJKLM", -1, "ABCDEFGHIJKLMN", INT32_MIN),
         "ABCDEFGHIJKLM,-1" + crlf + "ABCDEFGHIJKLMN,-2147483648" + crlf},
        {table("Bob  ", INT32_MAX, "a\tb", 42), "Bob  ," + std::string(8, ' ') + " 2147483647" + crlf + "a\tb," +
                                                    std::string(10, ' ') + " 42" + crlf},
        // A name with a comma stands inside quotes.
        {table("a,b", 5, "c", 3), "\"a,b\"," + std::string(8, ' ') + " 5" + crlf + "c," + std::string(12, ' ') + " 3" + crlf},
    };
    for (const auto& c : cases) {
        records = c.t;
        records_save();
        EXPECT_EQ(read_file("High.scr"), c.bytes);
        EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
    }
    ASSERT_EQ(cases[0].bytes.size(), 36u);
    EXPECT_EQ(cases[0].bytes.substr(0, 18), "\x41\x6E\x6E\x2C          \x20\x37\x0D\x0A");
}

TEST_F(RecordFile, SavedTablesLoadBackUnchanged) {
    const std::string high = [] {
        std::string s;
        for (int b = 128; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    const RecordTable cases[] = {
        table("", 0, "", 0),
        table("Bob Smith", 42, "Ann   ", -1),
        table("ABCDEFGHIJKLM", INT32_MAX, "ABCDEFGHIJKLMN", INT32_MIN),
        table(std::string(40, 'w'), -2147483647, "x y\tz  ", 1),
        table(std::string(record_name_limit, 'L'), 5, std::string(record_name_limit - 1, 'M') + ",", -5),
        table("Smith, J", 10, ",", 0),
        table(high, 3, "\x01\x07\x08\x1B\x7F", 4),
    };
    for (const auto& c : cases) {
        records = c;
        records_save();
        records = table("junk", 99, "junk", 99);
        records_load();
        EXPECT_EQ(records, c) << testing::PrintToString(c.entries[0].name.substr(0, 20));
    }
}

TEST_F(RecordFile, LoadingHandMadeFiles) {
    const struct {
        const char* what;
        std::string file;
        RecordTable t;
    } cases[] = {
        {"blank lines", "\r\n\r\n  Ann, 5\r\n\r\n\r\n\tBob,6\r\n\r\n", table("Ann", 5, "Bob", 6)},
        {"LF line ends", "Ann, 5\nBob, 6\n", table("Ann", 5, "Bob", 6)},
        {"quoted name", "\"Smith, J\" junk, 12\r\n\"Bob\", 6\r\n", table("Smith, J", 12, "Bob", 6)},
        {"0x1A ends the data", "Ann, 5\r\nBo\x1A" "b, 6\r\n", table("Ann", 5, "Bo", 0)},
        {"ends early", "Ann, 5\r\n", table("Ann", 5, "", 0)},
        {"ends in a name", "Ann", table("Ann", 0, "", 0)},
        {"empty", "", table("", 0, "", 0)},
        {"integer longer than 11", "Ann, 123456789012345\r\nBob, 6\r\n", table("Ann", INT32_MAX, "2345", 0)},
        {"unquoted comma", "a,b,     5\r\nc,    3\r\n", table("a", 0, "5", 0)},
        {"1024-byte name", std::string(1024, 'n') + ",   7\r\nBob, 6\r\n", table(std::string(1024, 'n'), 0, "7", 0)},
        {"zero byte", "An\0n, 5\r\nBob, 6\r\n"s, table("An", 5, "Bob", 6)},
        {"lone CR", "Ann\rBob\r, 5\r\n", table("Ann", 0, "", 5)},
        {"extra lines ignored", "a, 1\r\nb, 2\r\nc, 3\r\n", table("a", 1, "b", 2)},
    };
    for (const auto& c : cases) {
        write_file("High.scr", c.file);
        records = table("junk", 99, "junk", 99);
        records_load();
        EXPECT_EQ(records, c.t) << c.what;
    }
}

TEST_F(RecordFile, MissingOrUnreadableFileGivesAnEmptyTable) {
    records = table("junk", 99, "junk", 99);
    records_load();
    EXPECT_EQ(records, RecordTable{}) << "missing";
    fs::create_directory("High.scr");
    records = table("junk", 99, "junk", 99);
    records_load();
    EXPECT_EQ(records, RecordTable{}) << "a folder";
    // Saving over a folder changes nothing and leaves nothing behind.
    records_save();
    EXPECT_TRUE(fs::is_directory("High.scr"));
    EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
}

// ---------------------------------------------------------------- record entry's rules

TEST(RecordUpdate, EachEntryIsBeatenOnItsOwn) {
    const struct {
        int32_t score1, score2, points;
        bool replaces1, replaces2;
    } cases[] = {
        {10, 10, 10, false, false},           // equal keeps
        {10, 10, 11, true, true},             // one more replaces both
        {100, 5, 50, false, true},            // entry 2 alone, ending above entry 1
        {5, 100, 50, true, false},
        {-3, 0, 0, true, false},              // a negative record falls even to 0 points
        {0, 0, 0, false, false},
        {INT32_MIN, INT32_MIN, INT32_MIN, false, false},
        {INT32_MAX - 1, INT32_MIN, INT32_MAX, true, true},
    };
    for (const auto& c : cases) {
        RecordTable t = table("one", c.score1, "two", c.score2);
        records_update(t, "New", c.points);
        const RecordTable expected = table(c.replaces1 ? "New" : "one", c.replaces1 ? c.points : c.score1,
                                           c.replaces2 ? "New" : "two", c.replaces2 ? c.points : c.score2);
        EXPECT_EQ(t, expected) << c.score1 << " " << c.score2 << " " << c.points;
    }
}

TEST(RecordEntryName, FirstFieldOfTheTypedLine) {
    const struct {
        std::string line, name;
    } cases[] = {
        {"Ann", "Ann"},
        {"   Bob", "Bob"},
        {"\t \tBob", "Bob"},
        {"Smith, J", "Smith"},
        {"\"Smith, J\" the third, x", "Smith, J"},
        {"\"  Smith\"", "Smith"},
        {"Bob   ", "Bob   "},
        {"", ""},
        {"   ", ""},
        {",Bob", ""},
        {"Bo\x1A" "b", "Bob"},
        {"\x1A Bob", "Bob"},  // no blank is left at the front where the 0x1A stood
        {"\x1A\x1A\x1A", ""},
        {"Ann\nBob", "Ann"},  // a typed line feed ends the field
        {"\x1B[x\x7F\xDB", "\x1B[x\x7F\xDB"},
        {std::string(1023, 'a'), std::string(1023, 'a')},
        {std::string(1024, 'a'), std::string(1023, 'a')},
        {std::string(3000, 'a'), std::string(1023, 'a')},
        {std::string(1020, 'a') + "\x1A\x1A\x1A" + "bcd", std::string(1020, 'a') + "bcd"},
    };
    for (const auto& c : cases) EXPECT_EQ(record_name_from_line(c.line), c.name) << testing::PrintToString(c.line.substr(0, 20));
}

// ---------------------------------------------------------------- properties

// A typed line as line_input can return it: any bytes 1-255 except CR (Enter ends a piece),
// weighted towards the bytes the field reader treats specially, with long runs now and then,
// and some lines whose first field is longer than a name may be, plain or in quotes.
std::string random_line(std::mt19937& rng) {
    static const std::string special = "\"\", \t\x1A\n\x1A,";
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> any_byte(1, 255);
    auto any_but = [&](const std::string& excluded) {
        char c;
        do c = static_cast<char>(any_byte(rng));
        while (excluded.find(c) != std::string::npos);
        return c;
    };
    const int shape = pick(rng);
    if (shape >= 90) {
        const bool quoted = shape >= 95;
        std::string line = quoted ? "\"" : "";
        const size_t length = 1000 + static_cast<size_t>(pick(rng)) * 14;
        while (line.size() < length) {
            const int kind = pick(rng);
            line += kind < 15 ? ' ' : kind < 20 ? '\x1A' : kind < 25 && quoted ? ',' : any_but(quoted ? "\r\n\"" : "\r\n\",");
        }
        if (quoted) line += "\" and after, x";
        return line;
    }
    const size_t length = static_cast<size_t>(shape < 65 ? pick(rng) % 30 : pick(rng) * 3);
    std::string line;
    while (line.size() < length) {
        const int kind = pick(rng);
        const char c = kind < 40   ? special[static_cast<size_t>(pick(rng)) % special.size()]
                       : kind < 70 ? static_cast<char>('a' + pick(rng) % 26)
                                   : any_but("\r");
        const size_t run = pick(rng) < 5 ? static_cast<size_t>(pick(rng)) : 1;
        line.append(std::min(run, length - line.size()), c);
    }
    return line;
}

int32_t random_score(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 9);
    switch (pick(rng)) {
        case 0: return INT32_MIN;
        case 1: return INT32_MAX;
        case 2: return 0;
        case 3: return std::uniform_int_distribution<int32_t>(-20, 20)(rng);
        default: return std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
    }
}

// Random typed names, with commas, quotes, end-of-file bytes and names past a thousand
// bytes among them, saved and loaded back.
using TypedNames = InTempDir;

TEST_F(TypedNames, EveryOneSavesAndLoadsBack) {
    std::mt19937 rng(20240611);
    constexpr int cases = 3000;
    int with_comma = 0, long_names = 0;
    for (int i = 0; i < cases; ++i) {
        const std::string line1 = random_line(rng), line2 = random_line(rng);
        RecordTable t = table("old one", random_score(rng), "old two", random_score(rng));
        const std::string name1 = record_name_from_line(line1);
        records_update(t, name1, random_score(rng));
        t.entries[1].name = record_name_from_line(line2);  // the second entry with any name too
        records = t;
        records_save();
        records = RecordTable{};
        records_load();
        ASSERT_EQ(records, t) << "case " << i << ": " << testing::PrintToString(line1.substr(0, 60)) << " / "
                              << testing::PrintToString(line2.substr(0, 60));
        // Without a comma the bytes are the plain format.
        for (const RecordEntry& e : t.entries) {
            with_comma += e.name.find(',') != std::string::npos;
            long_names += e.name.size() >= 1000;
        }
        if (t.entries[0].name.find(',') == std::string::npos && t.entries[1].name.find(',') == std::string::npos) {
            std::string plain;
            for (const RecordEntry& e : t.entries)
                plain += text_compose_string((e.name + ",").c_str(), Separator::Pad) +
                         text_compose_int(e.score, Separator::None) + "\r\n";
            ASSERT_EQ(read_file("High.scr"), plain) << "case " << i;
        }
    }
    // The generator must reach names with commas and long names.
    EXPECT_GT(with_comma, cases / 20);
    EXPECT_GT(long_names, 20);
}

// A child saves in a loop, alternating two tables, and is killed at random moments: each
// time the file must hold one of the two whole, never nothing and never a mixture.
using AtomicSave = InTempDir;

TEST_F(AtomicSave, SurvivesSigkill) {
    const RecordTable a = table("Ann", 7, std::string(600, 'A') + ", the first", INT32_MIN);
    const RecordTable b = table(std::string(900, 'B'), -12345, "Bob Smith  ", INT32_MAX);
    records = a;
    records_save();
    const std::string bytes_a = read_file("High.scr");
    records = b;
    records_save();
    const std::string bytes_b = read_file("High.scr");
    ASSERT_NE(bytes_a, bytes_b);

    std::mt19937 rng(77);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    constexpr int kills = 300;
    int found_a = 0, found_b = 0, killed_by_signal = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kills; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                records = a;
                records_save();
                records = b;
                records_save();
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        killed_by_signal += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const std::string bytes = read_file("High.scr");
        ASSERT_TRUE(bytes == bytes_a || bytes == bytes_b) << "kill " << i << ": " << bytes.size() << " bytes";
        records = RecordTable{};
        records_load();
        ASSERT_TRUE(records == a || records == b) << "kill " << i;
        (records == a ? found_a : found_b)++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t leftovers = files_except({"High.scr"}).size();
    std::printf("[ measured ] %d kills in %.1f s: %d left table A, %d table B; %zu temporary files left by kills\n",
                kills, seconds, found_a, found_b, leftovers);
    EXPECT_EQ(killed_by_signal, kills);
    // Both outcomes must occur, or the kills did not land during saves.
    EXPECT_GT(found_a, 0);
    EXPECT_GT(found_b, 0);
}

}  // namespace
