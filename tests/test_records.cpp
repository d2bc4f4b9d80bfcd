// The record file and its pieces: files by number in text mode with the atomic replace, the
// field reader, the byte format of High.scr, loading hand-made files, the record update and
// the name taken from a typed line; a property test of every name record entry can produce,
// and a crash test of saving under SIGKILL.
#include "game/records.h"
#include "screen/screen.h"
#include "tests/support/skip.h"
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
#include <vector>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
        // Loading from the empty folder also forgets an unreadable file of an earlier test.
        records_load();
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

#ifndef _WIN32
// Permissions, symbolic links and a file-size limit are POSIX matters.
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

#endif

TEST_F(Files, FailedRenameRemovesTheTemporaryFile) {
    ASSERT_EQ(file_open(1, "target", FileMode::Write), 0);
    file_write(1, "text");
    fs::create_directory("target");
    fs::create_directory("target/inside");  // a folder that is not empty cannot be replaced
    EXPECT_EQ(file_close(1), 3);
    EXPECT_TRUE(fs::is_directory("target/inside"));
    EXPECT_EQ(files_except({"target"}), std::vector<std::string>{});
}

#ifndef _WIN32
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

#else
// On Windows a file another program holds open without sharing its deletion cannot be
// replaced: the save fails in its last step, and the old contents and nothing else remain.
TEST_F(Files, ReplacingAFileHeldOpenFailsAndKeepsTheOldFile) {
    write_file("High.scr", "old contents\r\n");
    const HANDLE held = CreateFileW(L"High.scr", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(file_open(1, "High.scr", FileMode::Write), 0);
    file_write(1, "new contents\n");
    const int32_t closed = file_close(1);
    CloseHandle(held);
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(read_file("High.scr"), "old contents\r\n");
    EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
    // Once it is let go, the same save goes through.
    ASSERT_EQ(file_open(1, "High.scr", FileMode::Write), 0);
    file_write(1, "new contents\n");
    EXPECT_EQ(file_close(1), 0);
    EXPECT_EQ(read_file("High.scr"), "new contents\r\n");
}

// A read-only High.scr is not written: opening it for writing fails and a save changes nothing.
TEST_F(Files, AReadOnlyFileKeepsItsContents) {
    write_file("High.scr", "old contents\r\n");
    ASSERT_TRUE(SetFileAttributesW(L"High.scr", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(file_open(1, "High.scr", FileMode::Write), 2);
    records = table("Ann", 7, "", 0);
    records_save();
    SetFileAttributesW(L"High.scr", FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file("High.scr"), "old contents\r\n");
    EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
}

// Names are in the code page: the byte 0x82 is e-acute and 0x01 the smiling face, in the
// folder as in the font.
TEST_F(Files, NamesAreInTheCodePage) {
    ASSERT_EQ(file_open(1, "caf\x82 \x01.scr", FileMode::Write), 0);
    file_write(1, "x");
    EXPECT_EQ(file_close(1), 0);
    EXPECT_TRUE(fs::exists(fs::path(L"caf\u00e9 \u263a.scr")));
    ASSERT_EQ(file_open(2, "caf\x82 \x01.scr", FileMode::Read), 0);
    EXPECT_EQ(file_read_byte(2), 'x');
    file_close(2);
}

// What records_save writes to standard error, taken through a file in place of it.
std::string stderr_of_windows_save() {
    std::fflush(stderr);
    const int saved = ::_dup(2);
    FILE* capture = std::tmpfile();
    if (saved < 0 || !capture) return "<cannot capture stderr>";
    ::_dup2(::_fileno(capture), 2);
    records_save();
    std::fflush(stderr);
    ::_dup2(saved, 2);
    ::_close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

// A High.scr that another program holds when the game starts (open without sharing, as a
// scanner does, or with its bytes locked) keeps its bytes through the game's saves, and the
// first save says why, in one line.
TEST_F(Files, AFileHeldByAnotherProgramAtStartIsLeftAlone) {
    const std::string old_bytes = "Old,          9\r\n";
    for (const bool byte_lock : {false, true}) {
        SCOPED_TRACE(byte_lock ? "its bytes locked" : "open without sharing");
        write_file("High.scr", old_bytes);
        const HANDLE held = CreateFileW(L"High.scr", GENERIC_READ | GENERIC_WRITE, byte_lock ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        OVERLAPPED whole{};
        if (byte_lock) {
            ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
        }
        records_load();
        EXPECT_EQ(records, RecordTable{});
        records_update(records, "Zed", 50);
        const std::string first = stderr_of_windows_save(), second = stderr_of_windows_save();
        if (byte_lock) UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(held);
        const std::string start = "pellix: could not save the records to High.scr: ";
        EXPECT_TRUE(first.starts_with(start) && first.size() > start.size() + 2 && std::count(first.begin(), first.end(), '\n') == 1)
            << first;
        EXPECT_EQ(second, "");
        EXPECT_EQ(read_file("High.scr"), old_bytes);
        EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
    }
}

// Leftovers of interrupted saves go when the process that made them has ended; a living
// save's file, and every file of another name, stay.
TEST_F(Files, LeftoversOfEndedSavesAreRemovedAndNothingElse) {
    const std::string own = std::to_string(GetCurrentProcessId());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".High.scr.4294967280.a1b2c3d4.pellix-save", true},
        {".High.scr." + own + ".a1b2c3d4.pellix-save", false},
        {".High.scr.backup", false},
        {".High.scr.abc123", false},
        {".High.scr.4294967280.a1b2c3d.pellix-save", false},
        {".High.scr.4294967280.a1b2c3d4.pellix-savf", false},
        {".High.scr.99999999999.a1b2c3d4.pellix-save", false},
        {".Other.scr.4294967280.a1b2c3d4.pellix-save", false},
    };
    for (const auto& c : cases) write_file(c.name, "a complete table\r\n");
    records = table("Ann", 7, "Bob", -2);
    EXPECT_EQ(stderr_of_windows_save(), "");
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(c.name), c.removed) << c.name;
}

// Started by the test below as a second program: saves one of two tables 1 000 times into the
// folder it was started in, its failed saves written to errors-<n>. Never run on its own.
TEST(WindowsSaver, DISABLED_SavesInALoop) {
    const char* n = std::getenv("PELLIX_TEST_SAVER");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(std::freopen((std::string("errors-") + n).c_str(), "w", stderr), nullptr);
    records = *n == '0' ? table("Ann", 7, "Bob", -2) : table("Cy", 3, "Di", 4);
    for (int i = 0; i < 1000; ++i) records_save();
    std::fflush(stderr);
}

// Two games saving 1 000 times each into one folder at once: no save refused, the file holds
// one of the two tables, and nothing else is left.
TEST_F(Files, TwoGamesSavingAtOnceLoseNoSave) {
    wchar_t self[32768];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, 32768), 0u);
    PROCESS_INFORMATION games[2];
    // The second programs report to no test runner of their own: this one's premature-exit
    // file is not theirs to make and remove.
    wchar_t premature_exit_file[32768];
    const DWORD kept = GetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", premature_exit_file, 32768);
    SetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", nullptr);
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(SetEnvironmentVariableW(L"PELLIX_TEST_SAVER", n == 0 ? L"0" : L"1"));
        std::wstring command = L"\"" + std::wstring(self) +
                               L"\" --gtest_also_run_disabled_tests --gtest_filter=WindowsSaver.DISABLED_SavesInALoop";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &games[n]));
    }
    SetEnvironmentVariableW(L"PELLIX_TEST_SAVER", nullptr);
    if (kept > 0 && kept < 32768) SetEnvironmentVariableW(L"TEST_PREMATURE_EXIT_FILE", premature_exit_file);
    for (const auto& game : games) {
        EXPECT_EQ(WaitForSingleObject(game.hProcess, 600000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(game.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(game.hProcess);
        CloseHandle(game.hThread);
    }
    const std::string errors = read_file("errors-0") + read_file("errors-1");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 0) << "failed saves, the first: " << errors.substr(0, errors.find('\n'));
    records_load();
    EXPECT_TRUE(records == table("Ann", 7, "Bob", -2) || records == table("Cy", 3, "Di", 4));
    EXPECT_EQ(files_except({"High.scr", "errors-0", "errors-1"}), std::vector<std::string>{});
}
#endif

#ifndef _WIN32
// FIFOs, devices, links, locks and crashes of saves: POSIX matters, tested where they exist.
// ---------------------------------------------------------------- unusual files

// What records_save writes to standard error, taken through a file in place of fd 2.
std::string stderr_of_save() {
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* capture = std::tmpfile();
    if (saved < 0 || !capture) return "<cannot capture stderr>";
    ::dup2(::fileno(capture), 2);
    records_save();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

std::string save_failure(const std::string& why) { return "pellix: could not save the records to High.scr: " + why + "\n"; }

const RecordTable saved_table = table("Ann", 7, "Bob", -2);
const std::string saved_bytes = "Ann," + std::string(10, ' ') + " 7\r\n" + "Bob," + std::string(10, ' ') + "-2\r\n";

// Runs a scenario in a child process and returns what its checks found wrong, "" when nothing.
// A child that blocks is ended after ten seconds and reported. With private_mounts the child
// has its own mount table, where it may mount file systems of its own; nullopt when it may not.
std::optional<std::string> in_child(const std::function<void(std::string& wrong)>& scenario, bool private_mounts = false) {
    constexpr int cannot_mount = 77;
    int report[2];
    if (::pipe(report) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(report[0]);
        if (private_mounts && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            std::_Exit(cannot_mount);
        ::alarm(10);
        std::string wrong;
        // The child must never return into the test runner, which would go on running tests.
        try {
            scenario(wrong);
        } catch (const std::exception& e) {
            wrong += std::string("exception: ") + e.what() + "\n";
        }
        const bool sent = ::write(report[1], wrong.data(), wrong.size()) == static_cast<ssize_t>(wrong.size());
        std::_Exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    std::string wrong;
    char chunk[256];
    for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) > 0;) wrong.append(chunk, static_cast<size_t>(got));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "waitpid failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_mount) return std::nullopt;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return wrong + "blocked";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return wrong + "child ended with status " + std::to_string(status);
    return wrong;
}

void expect(std::string& wrong, bool ok, const std::string& what) {
    if (!ok) wrong += what + "\n";
}

// Mounts a small file system of its own at folder (in a child's private mount table).
bool mount_tmpfs(const std::string& folder, const char* options) {
    fs::create_directories(folder);
    return ::mount("pellix-test", folder.c_str(), "tmpfs", 0, options) == 0;
}

using UnusualFiles = InTempDir;

// FIFOs, a copy of the null device, a copy of the random device and a socket, as High.scr
// and as the target of a High.scr link: loading reads nothing from them and never waits,
// saving replaces none of them and says so once, and nothing else appears in the folder.
TEST_F(UnusualFiles, OnlyRegularFilesAreReadOrReplaced) {
    const struct {
        const char* what;
        mode_t type;
        dev_t device;
        bool written = false;  // a writer keeps the FIFO open with a table in it
    } nodes[] = {
        {"a FIFO nobody writes", S_IFIFO, 0},
        {"a FIFO with a table in it", S_IFIFO, 0, true},
        {"the null device", S_IFCHR, makedev(1, 3)},
        {"the random device", S_IFCHR, makedev(1, 9)},
        {"a socket", S_IFSOCK, 0},
    };
    for (const auto& node : nodes) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(node.what) + (linked ? " behind a link" : ""));
            const std::string path = linked ? "node" : "High.scr";
            fs::remove("High.scr");
            fs::remove("node");
            int socket_fd = -1;
            if (node.type == S_IFSOCK) {
                socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strcpy(address.sun_path, path.c_str());
                ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            } else if (::mknod(path.c_str(), node.type | 0666, node.device) != 0) {
                PELLIX_SKIP_WITHOUT_ROOT("the right to make " + std::string(node.what) + " (" + std::strerror(errno) + ")");
            }
            if (linked) fs::create_symlink("node", "High.scr");
            // A FIFO without a writer blocks an open for reading; one with a writer gives its
            // table to any read.
            int writer = -1;
            if (node.written) {
                writer = ::open(path.c_str(), O_RDWR);
                ASSERT_GE(writer, 0);
                ASSERT_EQ(::write(writer, saved_bytes.data(), saved_bytes.size()), static_cast<ssize_t>(saved_bytes.size()));
            }
            const auto wrong = in_child([&](std::string& w) {
                records = saved_table;
                records_load();
                expect(w, records == RecordTable{}, "loading gave records");
                records = saved_table;
                const std::string said = stderr_of_save();
                expect(w, said == save_failure("not a regular file"), "the save said " + said);
                expect(w, records == saved_table, "the table in memory changed");
            });
            if (writer >= 0) ::close(writer);
            if (socket_fd >= 0) ::close(socket_fd);
            EXPECT_EQ(wrong, "");
            struct stat st;
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, node.type);
            EXPECT_EQ(st.st_rdev, node.device);
            EXPECT_EQ(fs::is_symlink("High.scr"), linked);
            EXPECT_EQ(files_except({"High.scr", path}), std::vector<std::string>{});
        }
    }
}

// A link is followed to where it points, and the file is made there when it does not exist
// yet; the link stays, and nothing is left beside the link or the file.
TEST_F(UnusualFiles, SavesGoWhereLinksPoint) {
    const std::string cwd = fs::current_path().string();
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
        std::optional<std::string> old_file;                     // the target's bytes before
        std::string target;
    } cases[] = {
        {"a dangling link", {{"High.scr", "later.scr"}}, std::nullopt, "later.scr"},
        {"a dangling link into another folder", {{"High.scr", "elsewhere/records"}}, std::nullopt, "elsewhere/records"},
        {"a link into another folder", {{"High.scr", "elsewhere/records"}}, "old", "elsewhere/records"},
        {"an absolute link", {{"High.scr", cwd + "/elsewhere/abs"}}, std::nullopt, "elsewhere/abs"},
        {"a link to a link in another folder, relative to that folder",
         {{"High.scr", "elsewhere/hop"}, {"elsewhere/hop", "deeper/final"}}, "old", "elsewhere/deeper/final"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("High.scr");
        fs::remove_all("elsewhere");
        fs::remove("later.scr");
        fs::create_directories("elsewhere/deeper");
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        if (c.old_file) write_file(c.target, *c.old_file);
        records = saved_table;
        EXPECT_EQ(stderr_of_save(), "");
        EXPECT_EQ(read_file(c.target), saved_bytes);
        EXPECT_TRUE(fs::is_symlink("High.scr"));
        records = RecordTable{};
        records_load();
        EXPECT_EQ(records, saved_table);
        std::vector<std::string> made;
        for (const auto& entry : fs::recursive_directory_iterator("."))
            if (!fs::is_directory(entry.symlink_status())) made.push_back(entry.path().lexically_normal().string());
        std::vector<std::string> expected = {c.target};
        for (const auto& link : c.links) expected.push_back(link.first);
        std::sort(made.begin(), made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
    }
    // Links that lead nowhere a file can be made: the save says why and makes nothing.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;
        std::string why;
    } failing[] = {
        {"a link into a missing folder", {{"High.scr", "missing/records"}}, std::strerror(ENOENT)},
        {"a loop of links", {{"High.scr", "loop"}, {"loop", "High.scr"}}, std::strerror(ELOOP)},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        fs::remove_all("elsewhere");
        fs::remove("High.scr");
        fs::remove("later.scr");
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        records = saved_table;
        EXPECT_EQ(stderr_of_save(), save_failure(c.why));
        std::vector<std::string> expected;
        for (const auto& link : c.links) expected.push_back(link.first);
        EXPECT_EQ(files_except(expected), std::vector<std::string>{});
        for (const auto& link : c.links) fs::remove(link.first);
    }
}

// A full file system, a read-only one, and a link into another file system (where a
// temporary file beside the link could not be renamed onto the target): each save keeps the
// old file or writes exactly the target, says so once when it fails, and leaves nothing else.
TEST_F(UnusualFiles, FullReadOnlyAndOtherFileSystems) {
    const auto wrong = in_child(
        [&](std::string& w) {
            if (!mount_tmpfs("full", "size=16k")) return expect(w, false, "cannot mount a tmpfs");
            write_file("full/High.scr", "old contents\r\n");
            // Fill it: a new byte then finds no room.
            write_file("full/filler", std::string(64 * 1024, 'f'));
            const int probe = ::open("full/probe", O_WRONLY | O_CREAT, 0600);
            expect(w, probe >= 0 && ::write(probe, "x", 1) < 0 && errno == ENOSPC, "the file system is not full");
            ::close(probe);
            fs::remove("full/probe");
            if (::chdir("full") != 0) return expect(w, false, "cannot enter full");
            records = saved_table;
            std::string said = stderr_of_save();
            expect(w, said == save_failure(std::strerror(ENOSPC)), "full: the save said " + said);
            expect(w, read_file("High.scr") == "old contents\r\n", "full: the old file is gone");
            expect(w, files_except({"High.scr", "filler"}).empty(), "full: leftovers");
            if (::chdir("..") != 0) return expect(w, false, "cannot leave full");

            if (!mount_tmpfs("read-only", "size=64k")) return expect(w, false, "cannot mount a tmpfs");
            write_file("read-only/High.scr", "old contents\r\n");
            if (::mount(nullptr, "read-only", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return expect(w, false, "cannot make the tmpfs read-only");
            if (::chdir("read-only") != 0) return expect(w, false, "cannot enter read-only");
            said = stderr_of_save();
            expect(w, said == save_failure(std::strerror(EROFS)), "read-only: the save said " + said);
            expect(w, read_file("High.scr") == "old contents\r\n", "read-only: the old file is gone");
            expect(w, files_except({"High.scr"}).empty(), "read-only: leftovers");
            if (::chdir("..") != 0) return expect(w, false, "cannot leave read-only");
            fs::create_directory("empty-read-only");
            if (::mount("pellix-test", "empty-read-only", "tmpfs", MS_RDONLY, "size=64k") != 0 || ::chdir("empty-read-only") != 0)
                return expect(w, false, "cannot mount an empty read-only tmpfs");
            said = stderr_of_save();
            expect(w, said == save_failure(std::strerror(EROFS)), "read-only, no file: the save said " + said);
            if (::chdir("..") != 0) return expect(w, false, "cannot leave empty-read-only");

            if (!mount_tmpfs("other", "size=64k")) return expect(w, false, "cannot mount a tmpfs");
            for (const bool exists : {false, true}) {
                fs::remove("High.scr");
                fs::create_symlink("other/records", "High.scr");
                if (exists) write_file("other/records", "old contents\r\n");
                said = stderr_of_save();
                expect(w, said.empty(), "another file system: the save said " + said);
                expect(w, read_file("other/records") == saved_bytes, "another file system: not written there");
                expect(w, std::distance(fs::directory_iterator("other"), fs::directory_iterator()) == 1,
                       "another file system: leftovers");
            }
        },
        true);
    if (!wrong) PELLIX_SKIP_WITHOUT_ROOT("mounts of its own (unshare or mount refused)");
    EXPECT_EQ(*wrong, "");
}

// Makes a file system without unnamed files out of this process: opening with O_TMPFILE
// fails as it does where the file system cannot make them.
bool deny_unnamed_files() {
    constexpr uint32_t tmpfile_bit = 020000000;  // O_TMPFILE without the O_DIRECTORY it includes
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    return ::open(".", O_TMPFILE | O_WRONLY, 0600) < 0 && errno == EOPNOTSUPP;
}

// Where no unnamed file can be made, a named one beside the target holds the new contents
// and is gone after the save, whether it replaced the file or not.
TEST_F(UnusualFiles, WithoutUnnamedFilesANamedTemporaryFileIsUsed) {
    write_file("High.scr", "old contents\r\n");
    ::chmod("High.scr", 0604);
    const auto wrong = in_child([&](std::string& w) {
        if (!deny_unnamed_files()) return expect(w, false, "unnamed files are still made");
        records = saved_table;
        const std::string said = stderr_of_save();
        expect(w, said.empty(), "the save said " + said);
        expect(w, read_file("High.scr") == saved_bytes, "not saved");
        expect(w, files_except({"High.scr"}).empty(), "leftovers");
        // A failed rename removes the named file too.
        fs::create_directory("folder");
        fs::create_directory("folder/High.scr");
        fs::create_directory("folder/High.scr/inside");
        expect(w, file_open(1, "folder/High.scr", FileMode::Write) == 2, "a folder was opened for writing");
        if (file_open(1, "later.scr", FileMode::Write) != 0) return expect(w, false, "later.scr not opened");
        file_write(1, "text");
        fs::create_directory("later.scr");
        fs::create_directory("later.scr/inside");
        expect(w, file_close(1) == 3, "the rename onto a folder did not fail");
        expect(w, files_except({"High.scr", "folder", "later.scr"}).empty(), "leftovers of a failed rename");
    });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, "");
    struct stat st;
    ASSERT_EQ(::stat("High.scr", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// Temporary files that interrupted saves left behind go at the next save in their folder, and
// nothing else does: a leftover is a regular file of the game's exact temporary name, with one
// link, owned by the user saving, with a temporary file's rights (or the record file's own),
// that no running save holds. A player's file that differs in any one of these is kept,
// whatever its age.
TEST_F(UnusualFiles, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
    constexpr const char* own = ".High.scr.a1b2c3d4e5f6.pellix-save";
    enum class Make { File, Folder, Link, HardLink, Locked };
    const struct {
        const char* what;
        std::string name;
        mode_t mode = 0600;
        Make make = Make::File;
        bool other_owner = false;
        int age_days = 0;
        bool removed = false;
    } cases[] = {
        {"a leftover being written", own, 0600, Make::File, false, 0, true},
        {"a leftover a year old", ".High.scr.000000000000.pellix-save", 0600, Make::File, false, 365, true},
        {"a leftover with the record file's rights", ".High.scr.zzzzzzzzzzzz.pellix-save", 0640, Make::File, false, 0, true},
        {"a player's backup", ".High.scr.backup"},
        {"a player's copy in the old pattern", ".High.scr.abc123", 0600, Make::File, false, 365},
        {"a mode-000 copy", ".High.scr.a1b2c3d4e5f7.pellix-save", 0000},
        {"other rights", ".High.scr.a1b2c3d4e5f8.pellix-save", 0644},
        {"other rights, old", ".High.scr.a1b2c3d4e5f9.pellix-save", 0444, Make::File, false, 365},
        {"another user's", ".High.scr.a1b2c3d4e5fa.pellix-save", 0600, Make::File, true},
        {"a second name of a player's file", ".High.scr.a1b2c3d4e5fb.pellix-save", 0600, Make::HardLink},
        {"held by a running save", ".High.scr.a1b2c3d4e5fc.pellix-save", 0600, Make::Locked},
        {"a folder", ".High.scr.a1b2c3d4e5fd.pellix-save", 0700, Make::Folder},
        {"a link", ".High.scr.a1b2c3d4e5fe.pellix-save", 0600, Make::Link},
        {"one letter short", ".High.scr.a1b2c3d4e5f.pellix-save"},
        {"a capital letter", ".High.scr.A1b2c3d4e5f6.pellix-save"},
        {"another suffix", ".High.scr.a1b2c3d4e5f6.pellix-savf"},
        {"another file's", ".Other.scr.a1b2c3d4e5f6.pellix-save"},
        {"without the dot", "High.scr.a1b2c3d4e5f6.pellix-save"},
    };
    write_file("High.scr", "old contents\r\n");
    ASSERT_EQ(::chmod("High.scr", 0640), 0);
    write_file("notes", "a player's notes\r\n");
    std::vector<int> locks;
    for (const auto& c : cases) {
        if (c.make == Make::Folder) {
            fs::create_directory(c.name);
        } else if (c.make == Make::Link) {
            fs::create_symlink("notes", c.name);
        } else if (c.make == Make::HardLink) {
            fs::create_hard_link("notes", c.name);
        } else {
            write_file(c.name, "a complete table\r\n");
        }
        if (c.make == Make::Locked) {
            locks.push_back(::open(c.name.c_str(), O_RDONLY));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        if (c.make != Make::Link && c.make != Make::HardLink) {
            ASSERT_EQ(::chmod(c.name.c_str(), c.mode), 0) << c.what;
        }
        if (c.age_days > 0) {
            const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * c.age_days);
            fs::last_write_time(c.name, then);
        }
    }
    const bool root = running_as_root();
    if (root) {
        for (const auto& c : cases) {
            if (c.other_owner) {
                ASSERT_EQ(::chown(c.name.c_str(), 65534, 65534), 0);
            }
        }
    } else {
        announce_not_checked("a leftover of another user (the tests do not run as root)");
    }
    records = saved_table;
    EXPECT_EQ(stderr_of_save(), "");
    for (const int fd : locks) ::close(fd);
    EXPECT_EQ(read_file("High.scr"), saved_bytes);
    EXPECT_EQ(read_file("notes"), "a player's notes\r\n");
    for (const auto& c : cases) {
        if (c.other_owner && !root) continue;
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.name)), c.removed) << c.what;
    }
}

// Two games saving into one folder at once: neither takes away the other's temporary file,
// so every save of both replaces the file, with unnamed and with named temporary files.
TEST_F(UnusualFiles, TwoGamesSavingAtOnceLeaveEachOthersSavesAlone) {
    constexpr int saves = 200;
    const RecordTable tables[2] = {saved_table, table("Cy", 3, "Di", 4)};
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
        pid_t children[2];
        for (int n = 0; n < 2; ++n) {
            children[n] = ::fork();
            ASSERT_GE(children[n], 0);
            if (children[n] == 0) {
                if (named && !deny_unnamed_files()) std::_Exit(2);
                // Every failed save says so on standard error, which goes to a file here.
                const int errors = ::open(("errors-" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (errors < 0 || ::dup2(errors, 2) < 0) std::_Exit(3);
                records = tables[n];
                for (int i = 0; i < saves; ++i) records_save();
                std::fflush(stderr);
                std::_Exit(0);
            }
        }
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string errors = read_file("errors-0") + read_file("errors-1");
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 0) << "failed saves, the first: " << errors.substr(0, errors.find('\n'));
        records_load();
        EXPECT_TRUE(records == tables[0] || records == tables[1]);
        EXPECT_EQ(files_except({"High.scr", "errors-0", "errors-1"}), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------- files shared between users

// Two players and the group they share; each has a primary group of their own, which a new
// file would take, so a save that does not keep the group shows.
constexpr uid_t alice = 64101, bob = 64102;
constexpr gid_t gamers = 64100;

// Becomes the given user, with the shared group among its groups.
bool become(uid_t uid) {
    const gid_t groups[] = {gamers};
    return ::setgroups(1, groups) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// A player's process that takes turns: for each turn number it reads, it loads the records,
// answers whether they are the other player's last save, then saves its own table for the
// turn. Its failed saves go to errors-<uid>. -1 ends it.
pid_t start_player(uid_t uid, const std::string& folder, int turns_in, int answers_out, int pipes_to_close[4]) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    for (int i = 0; i < 4; ++i)
        if (pipes_to_close[i] != turns_in && pipes_to_close[i] != answers_out) ::close(pipes_to_close[i]);
    const int errors = ::open(("errors-" + std::to_string(uid)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (errors < 0 || ::dup2(errors, 2) < 0 || !become(uid) || ::chdir(folder.c_str()) != 0) std::_Exit(2);
    ::umask(022);
    for (int32_t turn; ::read(turns_in, &turn, sizeof turn) == sizeof turn && turn >= 0;) {
        records_load();
        const RecordTable expected = turn == 0 ? table("start", 1, "", 0) : table("turn " + std::to_string(turn - 1), turn - 1, "x", -turn);
        const char answer = records == expected ? 'k' : 'l';
        records = table("turn " + std::to_string(turn), turn, "x", -turn - 1);
        records_save();
        std::fflush(stderr);
        if (::write(answers_out, &answer, 1) != 1) std::_Exit(3);
    }
    std::_Exit(0);
}

// Alice and Bob take 1 000 turns at one High.scr: in a folder of their group, in a sticky
// folder open to all, and with a second name (a hard link) for the file. Every save of one is
// read back whole by the other, none is refused, the file keeps its group and rights, the
// second name shows every save, and nothing else is left in the folder.
TEST_F(UnusualFiles, TwoUsersTakingTurnsKeepTheFileShared) {
    if (!running_as_root()) PELLIX_SKIP_WITHOUT_ROOT("other users' processes");
    constexpr int32_t turns = 1000;
    const struct {
        const char* what;
        mode_t folder_mode;
        gid_t folder_group;
        mode_t file_mode;
        bool hard_link;
    } cases[] = {
        {"a folder of their group", 0770, gamers, 0660, false},
        {"a sticky folder open to all", 01777, 0, 0666, false},
        {"a file with a second name", 0770, gamers, 0660, true},
    };
    ASSERT_EQ(::chmod(".", 0755), 0);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = fs::absolute("shared" + std::to_string(n++)).string();
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.folder_group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const std::string file = folder + "/High.scr";
        write_file(file, "start," + std::string(8, ' ') + " 1\r\n," + std::string(13, ' ') + " 0\r\n");
        ASSERT_EQ(::chown(file.c_str(), alice, gamers), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        if (c.hard_link) fs::create_hard_link(file, folder + "/Copy.scr");
        int to_alice[2], to_bob[2], answers[2];
        ASSERT_EQ(::pipe(to_alice), 0);
        ASSERT_EQ(::pipe(to_bob), 0);
        ASSERT_EQ(::pipe(answers), 0);
        int ends[4] = {to_alice[0], to_bob[0], answers[1], -1};
        int for_alice[4] = {to_alice[0], to_bob[0], answers[1], to_alice[1]};
        int for_bob[4] = {to_alice[0], to_bob[0], answers[1], to_bob[1]};
        const pid_t players[2] = {start_player(alice, folder, to_alice[0], answers[1], for_alice),
                                  start_player(bob, folder, to_bob[0], answers[1], for_bob)};
        for (const int fd : ends) if (fd >= 0) ::close(fd);
        int lost = 0, unanswered = 0;
        for (int32_t turn = 0; turn < turns; ++turn) {
            const int to = turn % 2 == 0 ? to_alice[1] : to_bob[1];
            char answer = 0;
            if (::write(to, &turn, sizeof turn) != sizeof turn || ::read(answers[0], &answer, 1) != 1) {
                ++unanswered;
                break;
            }
            lost += answer != 'k';
        }
        const int32_t end = -1;
        EXPECT_EQ(::write(to_alice[1], &end, sizeof end), static_cast<ssize_t>(sizeof end));
        EXPECT_EQ(::write(to_bob[1], &end, sizeof end), static_cast<ssize_t>(sizeof end));
        for (const pid_t player : players) {
            int status = 0;
            EXPECT_EQ(::waitpid(player, &status, 0), player);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const int fd : {to_alice[1], to_bob[1], answers[0]}) ::close(fd);
        EXPECT_EQ(unanswered, 0);
        EXPECT_EQ(lost, 0) << "saves the other player did not read back";
        const std::string errors = read_file("errors-" + std::to_string(alice)) + read_file("errors-" + std::to_string(bob));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 0) << "refused saves, the first: " << errors.substr(0, errors.find('\n'));
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, gamers);
        EXPECT_EQ(st.st_mode & 07777, c.file_mode);
        ASSERT_EQ(::chdir(folder.c_str()), 0);
        records_load();
        ASSERT_EQ(::chdir(".."), 0);
        EXPECT_EQ(records, table("turn " + std::to_string(turns - 1), turns - 1, "x", -turns));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        if (c.hard_link) {
            EXPECT_EQ(read_file(folder + "/Copy.scr"), read_file(file));
            EXPECT_EQ(st.st_nlink, 2u);
            EXPECT_EQ(names, (std::vector<std::string>{"Copy.scr", "High.scr"}));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"High.scr"});
        }
    }
}

// Two games writing one file in place (it has a second name, which a rename would split) while
// it is read back 1 000 times: every read gives one of the two saves whole.
TEST_F(UnusualFiles, TwoGamesWritingInPlaceNeverTearARead) {
    const RecordTable tables[2] = {table(std::string(1000, 'A'), 1, std::string(900, 'a'), -1), table("Bo", 2, "b", -2)};
    records = tables[0];
    records_save();
    fs::create_hard_link("High.scr", "Copy.scr");
    const std::string first_bytes = read_file("High.scr");
    // An in-place save waits for the lock a read holds (the lock is let go after a while).
    const int reader = ::open("High.scr", O_RDONLY);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        // The lock belongs to the parent's open file, which this copy would keep alive.
        ::close(reader);
        records = tables[1];
        records_save();
        std::_Exit(0);
    }
    ::usleep(300000);
    EXPECT_EQ(read_file("High.scr"), first_bytes) << "the save did not wait for the read's lock";
    ::close(reader);
    int saved = 0;
    ASSERT_EQ(::waitpid(saver, &saved, 0), saver);
    EXPECT_NE(read_file("High.scr"), first_bytes) << "the save did not happen once the lock was free";

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    pid_t games[2];
    for (int n = 0; n < 2; ++n) {
        games[n] = ::fork();
        ASSERT_GE(games[n], 0);
        if (games[n] == 0) {
            ::close(stop[1]);
            ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
            const int errors = ::open(("errors-" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (errors < 0 || ::dup2(errors, 2) < 0) std::_Exit(3);
            records = tables[n];
            char unused;
            // Until the reader closes its end of the pipe.
            while (::read(stop[0], &unused, 1) < 0 && errno == EAGAIN) records_save();
            std::fflush(stderr);
            std::_Exit(0);
        }
    }
    ::close(stop[0]);
    // The bytes a read-back gets through the game's own reading, which are those of one whole
    // save or torn (the shorter table over the longer one's end shows as a mixture).
    std::string texts[2];
    for (int n = 0; n < 2; ++n) texts[n] = records_compose(tables[n]);
    int torn = 0, seen[2] = {0, 0};
    for (int i = 0; i < 1000; ++i) {
        // A moment between the reads, as between two games' starts, for the saves to come in.
        ::usleep(200);
        std::string got;
        if (file_open(2, "High.scr", FileMode::Read) == 0) {
            for (int32_t b; (b = file_read_byte(2)) >= 0;) got += static_cast<char>(b);
            file_close(2);
        }
        if (got == texts[0] || got == texts[1]) {
            ++seen[got == texts[0] ? 0 : 1];
        } else {
            ++torn;
        }
    }
    ::close(stop[1]);
    for (const pid_t game : games) {
        int status = 0;
        ASSERT_EQ(::waitpid(game, &status, 0), game);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(torn, 0) << "torn read-backs of 1000";
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0) << "the games did not save while the records were read";
    const std::string errors = read_file("errors-0") + read_file("errors-1");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 0) << "refused saves, the first: " << errors.substr(0, errors.find('\n'));
    EXPECT_EQ(read_file("Copy.scr"), read_file("High.scr"));
    EXPECT_EQ(files_except({"High.scr", "Copy.scr", "errors-0", "errors-1"}), std::vector<std::string>{});
}

// A High.scr that is there but cannot be read when the game starts (another program holds it
// locked; its rights let the player not read it) keeps its bytes through a whole game's
// saves, and the first save says why, once.
TEST_F(UnusualFiles, AFileThatCouldNotBeReadIsLeftAlone) {
    const std::string old_bytes = "Old," + std::string(10, ' ') + " 9\r\n";
    const struct {
        const char* what;
        bool locked;
        const char* reason;
    } cases[] = {
        {"locked by another program", true, "Resource temporarily unavailable"},
        {"unreadable for its rights", false, "Permission denied"},
    };
    ASSERT_EQ(::chmod(".", 0777), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("High.scr", old_bytes);
        int holder = -1;
        if (c.locked) {
            holder = ::open("High.scr", O_RDONLY);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        } else {
            ASSERT_EQ(::chmod("High.scr", 0200), 0);
        }
        const auto wrong = in_child([&](std::string& w) {
            if (!c.locked && running_as_root() && !become(alice)) return expect(w, false, "cannot become another user");
            records_load();
            expect(w, records == RecordTable{}, "records were read");
            records_update(records, "Zed", 50);
            const std::string first = stderr_of_save(), second = stderr_of_save();
            expect(w, first == save_failure(c.reason), "the first save said " + first);
            expect(w, second.empty(), "the second save said " + second);
        });
        if (holder >= 0) ::close(holder);
        ::chmod("High.scr", 0644);
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(read_file("High.scr"), old_bytes);
        EXPECT_EQ(files_except({"High.scr"}), std::vector<std::string>{});
    }
}

// A chain of 40 links is followed both ways, as the system follows it when opening: loaded,
// and saved to the file at its end, every link kept. A chain of 41 is neither.
TEST_F(UnusualFiles, FortyLinksAreFollowedBothWays) {
    for (const int links : {40, 41}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        std::vector<fs::path> old;
        for (const auto& entry : fs::directory_iterator(".")) old.push_back(entry.path());
        for (const auto& path : old) fs::remove(path);
        write_file("real", saved_bytes);
        for (int i = 1; i < links; ++i) fs::create_symlink(i + 1 == links ? "real" : "l" + std::to_string(i + 1), "l" + std::to_string(i));
        fs::create_symlink(links == 1 ? "real" : "l1", "High.scr");
        records_load();
        if (links == 40) {
            EXPECT_EQ(records, saved_table);
            records = table("Cy", 3, "Di", 4);
            EXPECT_EQ(stderr_of_save(), "");
            records_load();
            EXPECT_EQ(records, table("Cy", 3, "Di", 4));
            EXPECT_TRUE(fs::is_symlink("High.scr") && fs::is_symlink("l39"));
        } else {
            EXPECT_EQ(records, RecordTable{});
            records = table("Cy", 3, "Di", 4);
            EXPECT_EQ(stderr_of_save(), save_failure("Too many levels of symbolic links"));
            EXPECT_EQ(read_file("real"), saved_bytes);
        }
        EXPECT_EQ(files_except({}).size(), static_cast<size_t>(links + 1)) << "leftovers";
    }
}
#endif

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

// What a field read passes over without collecting is bounded: a run of blanks, blanks after an
// opening quote or the bytes after a closing quote longer than the bound end the source, so a
// huge file of them is read no further than the bound; a run within it is read through.
TEST(FieldReader, RunsWithoutAFieldAreBounded) {
    const std::string within(field_skip_limit - 100, ' '), past(10 * field_skip_limit, ' ');
    const struct {
        const char* what;
        std::string line;
        std::string text;  // the first text field
        bool ended;        // whether the source ended at the bound
    } cases[] = {
        {"blanks within the bound", within + "\n\n Ann, 5", "Ann", false},
        {"blanks past the bound", past + "Ann, 5", "", true},
        {"line ends past the bound", std::string(10 * field_skip_limit, '\n') + "Ann", "", true},
        {"blanks after an opening quote", "\"" + past + "Ann\", 5", "", true},
        {"bytes after a closing quote", "\"Ann\"" + std::string(10 * field_skip_limit, 'x') + ", 5", "Ann", true},
    };
    for (const auto& c : cases) {
        FieldSource source = field_source_line(c.line);
        EXPECT_EQ(field_read_text(source), c.text) << c.what;
        EXPECT_LE(source.position, field_text_limit + field_skip_limit + 1) << c.what;
        if (c.ended) {
            EXPECT_EQ(field_read_int(source), 0) << c.what;
            EXPECT_EQ(field_source_next(source), -1) << c.what;
        } else {
            EXPECT_EQ(field_read_int(source), 5) << c.what;
        }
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

#ifndef _WIN32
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
    size_t left_by_kills = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kills; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every other child saves through named temporary files, which kills leave behind.
            if (i % 2 == 1 && !deny_unnamed_files()) std::_Exit(1);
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
        // Each save removes what earlier kills left: only this kill's file may be there.
        const size_t leftovers = files_except({"High.scr"}).size();
        ASSERT_LE(leftovers, 1u) << "kill " << i;
        left_by_kills += leftovers;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] %d kills in %.1f s: %d left table A, %d table B; %zu left a temporary file, removed by the next save\n",
                kills, seconds, found_a, found_b, left_by_kills);
    EXPECT_EQ(killed_by_signal, kills);
    // Both outcomes must occur, or the kills did not land during saves.
    EXPECT_GT(found_a, 0);
    EXPECT_GT(found_b, 0);
}
#endif

}  // namespace
