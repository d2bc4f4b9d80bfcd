// Failures told to the player where they look (see screen.h): standard error, and where the
// system has them a message box, once per kind of failure in a run.
#include "screen/screen.h"
#include "screen/system.h"

#include <mutex>
#include <set>
#include <string>

namespace {

// The kinds of failure told so far in this run, from any thread.
struct Reports {
    std::mutex mutex;
    std::set<std::string> kinds_shown;
};
Reports reports;

}  // namespace

void screen_report_failure(const char* kind, const std::string& line) {
    system_error_line(line);
    bool first = false;
    {
        std::lock_guard<std::mutex> g(reports.mutex);
        first = reports.kinds_shown.insert(kind ? kind : "").second;
    }
    if (first) system_message_box(line);
}

void screen_reports_wait() { system_message_boxes_wait(); }

std::string screen_working_folder() { return system_working_folder(); }
