// The SDL back end's calls to Windows itself (see sdl_windows.h).
#include "screen/drivers/sdl_windows.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

bool sdl_windows_cover_monitor(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return false;
    HWND hwnd = info.info.win.window;
    if (IsIconic(hwnd)) return false;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT now{};
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor) || !GetWindowRect(hwnd, &now))
        return false;
    const RECT& m = monitor.rcMonitor;
    if (EqualRect(&now, &m)) return false;
    // As SDL places the window when it makes the form: the same rectangle, without
    // activating it or keeping the old pixels.
    SetWindowPos(hwnd, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    return true;
}
