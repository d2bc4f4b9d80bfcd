// What differs in the browser from the POSIX services of system_posix.cpp: the C library's
// starting file-creation mask, and files that last only once the page copies them to the
// browser's storage (see packaging/web/files.js).
#include "screen/system.h"

#include <emscripten.h>
#include <sys/stat.h>

namespace {

// The browser's C library starts with a umask of 0777, which would give every new file no
// permission bits at all: the first save would make High.scr unreadable for every later
// load. The usual mask of a desktop system stands instead, before anything is made.
const bool usual_umask = (::umask(022), true);

}  // namespace

void system_files_changed() {
    (void)usual_umask;
    // The copy to IndexedDB runs on the page's own thread, where the file system lives; the
    // caller does not wait for it.
    MAIN_THREAD_ASYNC_EM_ASM({
        if (Module['pellixSaveRecords']) Module['pellixSaveRecords']();
    });
}
