// The system services of screen/system.h on Windows. Names reach the system as UTF-16,
// converted through the code page's table; files are opened in binary mode, so the text mode
// with its CR LF line ends stays the screen layer's own business, as on POSIX systems.
#include "screen/system.h"
#include "screen/code_page.h"

#include <windows.h>
#include <mmsystem.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

// Each glyph's character lies in the first plane: one UTF-16 unit per byte.
std::wstring system_wide_name(const char* name) {
    std::wstring wide;
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(name); *b; ++b)
        wide += static_cast<wchar_t>(code_page_glyphs[*b]);
    return wide;
}

std::string system_code_page_name(const wchar_t* wide) {
    std::string name;
    for (const wchar_t* w = wide; *w; ++w) {
        uint32_t c = static_cast<uint16_t>(*w);
        if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(*++w) - 0xDC00u);
        const int32_t byte = code_page_from_unicode(c);
        name += byte > 0 ? static_cast<char>(byte) : '?';
    }
    return name;
}

namespace {

// The timer resolution is raised to 1 ms for as long as the program runs, so that sleeps
// last what they ask for instead of whole steps of the default 15.6 ms tick. The system
// gives it back when the process ends, however it ends.
const struct TimerResolution {
    TimerResolution() { timeBeginPeriod(1); }
    ~TimerResolution() { timeEndPeriod(1); }
} timer_resolution;

// A system error as a reason of screen/system.h: the common ones as their errno values, the
// rest as themselves, told apart by system_error_text.
constexpr int windows_reason_base = -1000;
int reason_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        default: return windows_reason_base - static_cast<int>(error);
    }
}

bool fail(int& reason, int why) {
    reason = why;
    return false;
}
bool fail_with_last_error(int& reason) { return fail(reason, reason_of(GetLastError())); }

// Another process holding a file for a moment (a save, a scanner, a sync tool) makes opening,
// renaming or deleting it fail with one of these; such steps are tried again for a short while.
bool held_by_another(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}
constexpr double retry_seconds = 2.0;

// Runs step until it succeeds, fails for another reason than a moment's hold, or the retry time
// is over.
template <typename Step>
bool with_retries(Step step) {
    const double give_up = system_counter_seconds() + retry_seconds;
    for (int32_t pause_ms = 1;; pause_ms = pause_ms < 16 ? pause_ms * 2 : 16) {
        if (step()) return true;
        const DWORD error = GetLastError();
        if (!held_by_another(error) || system_counter_seconds() > give_up) {
            SetLastError(error);
            return false;
        }
        system_sleep_ms(pause_ms);
    }
}

// Opens a regular file for reading, never waiting on anything else: a folder or a device is
// refused by its attributes before it is opened. A record read (records) shares the file with
// other readers and with a save that replaces it, but not with one that writes it in place,
// and waits out a moment's hold by another process; a picture is shared with anyone.
int open_regular_read(const char* name, bool records, int& reason) {
    const std::wstring wide = system_wide_name(name);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail_with_last_error(reason), -1;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(reason, EISDIR), -1;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return fail(reason, system_not_regular), -1;
    HANDLE file = INVALID_HANDLE_VALUE;
    const auto open = [&] {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (records ? 0 : FILE_SHARE_WRITE);
        file = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    };
    if (!(records ? with_retries(open) : open())) return fail_with_last_error(reason), -1;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return fail(reason, system_not_regular), -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return fail(reason, EMFILE), -1;
    }
    return fd;
}

int64_t counter_frequency() {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 0;
}

}  // namespace

int system_open_read(const char* name) {
    int reason = 0;
    return open_regular_read(name, false, reason);
}

int64_t system_read(int fd, void* dst, size_t n) {
    return ::_read(fd, dst, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
}

int64_t system_file_size(int fd) {
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool system_write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const int put = ::_write(fd, data, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
        if (put < 0) return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

void system_close(int fd) { ::_close(fd); }

bool system_counter_usable() { return counter_frequency() != 0; }

double system_counter_seconds() {
    // The period is computed once and stored as a double, then every reading is the
    // counter's value times that period.
    static const double period = 1.0 / static_cast<double>(counter_frequency());
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * period;
}

uint32_t system_tick_count_ms() { return GetTickCount(); }

void system_sleep_ms(int32_t ms) {
    if (ms <= 0) return;
    // Sleep may end up to a tick early by the counter; sleeping again for what is left keeps
    // every sleep at least as long as asked.
    const double end = system_counter_seconds() + ms * 0.001;
    DWORD left = static_cast<DWORD>(ms);
    for (;;) {
        Sleep(left);
        const double remaining = end - system_counter_seconds();
        if (remaining <= 0) return;
        left = static_cast<DWORD>(remaining * 1000.0) + 1;
    }
}

// The timer resolution is raised to 1 ms for the whole process at start-up already.
void system_precise_wakeups() {}

int64_t system_thread_cpu_ns() {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<int64_t>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 100;  // 100 ns units
}

std::string system_program_name() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return {};
    const std::string full = system_code_page_name(path);
    return full.substr(full.find_last_of("/\\") + 1);
}

// ---------------------------------------------------------------- the save path
// A save writes the new contents to a named temporary file beside the target and replaces the
// target with it in one step (MoveFileExW, through to the disk). The temporary file's name
// carries the saving process's number, so the clean-up of other saves leaves it alone for as
// long as that process lives, also between its close and its rename; while open it is shared
// with no one who would delete it. Where the folder takes no new file, the target is written
// in place, shared with no one meanwhile, so no reader sees it half written.

std::string system_error_text(int reason) {
    if (reason == system_not_regular) return "not a regular file";
    if (reason > windows_reason_base) return std::strerror(reason);
    const DWORD error = static_cast<DWORD>(windows_reason_base - reason);
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text ? std::string(text, length) : "system error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

bool system_missing(int reason) { return reason == ENOENT; }

int system_open_locked_read(const char* name, int& reason) { return open_regular_read(name, true, reason); }

namespace {

HANDLE handle_of(const SystemSave& save) { return reinterpret_cast<HANDLE>(save.handle); }

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a save of <base>: ".<base>.", the process number in decimal, ".",
// eight letters or digits, ".pellix-save".
constexpr char temp_suffix[] = ".pellix-save";
constexpr char temp_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t temp_random_length = 8;

std::string temp_name(const std::string& folder, const std::string& base) {
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(GetCurrentProcessId()));
    std::uniform_int_distribution<size_t> pick(0, sizeof temp_letters - 2);
    std::string name = folder + "/." + base + "." + std::to_string(GetCurrentProcessId()) + ".";
    for (size_t i = 0; i < temp_random_length; ++i) name += temp_letters[pick(random)];
    return name + temp_suffix;
}

// The process number a temporary file name of base carries; 0 when entry is no such name.
DWORD temp_owner(const std::string& entry, const std::string& base) {
    const std::string prefix = "." + base + ".";
    const size_t suffix_length = sizeof temp_suffix - 1;
    if (!entry.starts_with(prefix) || !entry.ends_with(temp_suffix)) return 0;
    const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix_length);
    const size_t dot = middle.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 10 || middle.size() - dot - 1 != temp_random_length) return 0;
    uint64_t pid = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (middle[i] < '0' || middle[i] > '9') return 0;
        pid = pid * 10 + static_cast<uint64_t>(middle[i] - '0');
    }
    for (size_t i = dot + 1; i < middle.size(); ++i)
        if (!std::strchr(temp_letters, middle[i])) return 0;
    return pid > 0 && pid <= 0xFFFFFFFFu ? static_cast<DWORD>(pid) : 0;
}

bool process_alive(DWORD pid) {
    if (pid == GetCurrentProcessId()) return true;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but another user's
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

// Removes the temporary files of saves that a crash interrupted: only files of the exact name
// whose process has ended; a file still open cannot be deleted anyway.
void remove_stale_temps(const std::string& folder, const std::string& base) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(system_wide_name((folder + "/." + base + ".*").c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string entry = system_code_page_name(found.cFileName);
        const DWORD attributes = found.dwFileAttributes;
        const DWORD owner = temp_owner(entry, base);
        if (owner != 0 && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            !process_alive(owner))
            DeleteFileW(system_wide_name((folder + "/" + entry).c_str()).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool write_all(HANDLE file, const std::string& data, int& reason) {
    for (size_t done = 0; done < data.size();) {
        DWORD put = 0;
        const DWORD part = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        if (!WriteFile(file, data.data() + done, part, &put, nullptr)) return fail_with_last_error(reason);
        done += put;
    }
    return true;
}

}  // namespace

bool system_save_open(const char* name, SystemSave& save, int& reason) {
    save = SystemSave{};
    save.target = name;
    const std::wstring wide = system_wide_name(name);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && !system_missing(reason_of(GetLastError()))) return fail_with_last_error(reason);
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(reason, EISDIR);
    if (exists && (attributes & FILE_ATTRIBUTE_DEVICE)) return fail(reason, system_not_regular);
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return fail(reason, EACCES);
    save.folder = folder_of(save.target);
    save.base = base_of(save.target);
    remove_stale_temps(save.folder, save.base);

    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        save.temp = temp_name(save.folder, save.base);
        file = CreateFileW(system_wide_name(save.temp.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        save.temp.clear();
        if (!exists || error != ERROR_ACCESS_DENIED) return fail(reason, reason_of(error));
        // A folder that takes no new file: the target itself, shared with no one until closed.
        save.in_place = true;
        const auto open = [&] {
            file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            return file != INVALID_HANDLE_VALUE;
        };
        if (!with_retries(open)) return fail_with_last_error(reason);
    }
    save.handle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool system_save_finish(SystemSave& save, const std::string& data, int& reason) {
    const HANDLE file = handle_of(save);
    if (file == INVALID_HANDLE_VALUE) return fail(reason, EBADF);
    bool ok;
    if (save.in_place) {
        ok = write_all(file, data, reason) && (SetEndOfFile(file) || fail_with_last_error(reason)) &&
             (FlushFileBuffers(file) || fail_with_last_error(reason));
        CloseHandle(file);
        save = SystemSave{};
        return ok;
    }
    const std::wstring temp = system_wide_name(save.temp.c_str()), target = system_wide_name(save.target.c_str());
    ok = write_all(file, data, reason) && (FlushFileBuffers(file) || fail_with_last_error(reason));
    // Windows renames only a file that is closed. The target may have become a folder or a
    // read-only file meanwhile; MoveFileExW refuses both.
    CloseHandle(file);
    if (ok) {
        // A folder in the target's place refuses the rename as a held file would: it is not
        // waited on.
        bool folder = false;
        ok = with_retries([&] {
            if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
            const DWORD error = GetLastError();
            const DWORD now = GetFileAttributesW(target.c_str());
            folder = now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY);
            SetLastError(folder ? ERROR_FILE_EXISTS : error);
            return false;
        }) || (folder ? fail(reason, EISDIR) : fail_with_last_error(reason));
    }
    if (!ok) DeleteFileW(temp.c_str());
    save = SystemSave{};
    return ok;
}

// A closed file is kept by the system itself.
void system_files_changed() {}
