// The window's whole scale factor: where it comes from, how it is fitted to the display, and
// how window positions map back to framebuffer pixels.
#include "screen/window_scale.h"

#include <cmath>

namespace {

// A whole number of decimal digits only, from 1, held to window_scale_max; 0 otherwise.
int32_t parse_factor(const char* text) {
    if (!text || !*text) return 0;
    int32_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > window_scale_max) value = window_scale_max + 1;  // held, never overflows
    }
    return value < 1 ? 0 : value > window_scale_max ? window_scale_max : value;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

WantedScale window_scale_wanted(const ScaleSources& sources) {
    if (const int32_t player = parse_factor(sources.player)) return WantedScale{player, true};
    if (const int32_t toolkit = parse_factor(sources.toolkit)) return WantedScale{toolkit, false};
    // A dpi that is not a positive number says nothing; halves round up (144 dpi gives 2).
    if (!(sources.dpi > 0)) return WantedScale{};
    const double scale = std::floor(sources.dpi / 96.0 + 0.5);
    if (scale < 1) return WantedScale{};
    if (scale > window_scale_max) return WantedScale{window_scale_max, false};
    return WantedScale{static_cast<int32_t>(scale), false};
}

int32_t window_scale_fit(WantedScale wanted, int32_t fb_w, int32_t fb_h, int32_t area_w, int32_t area_h,
                         int32_t frame_w, int32_t frame_h) {
    int32_t k = wanted.factor < 1 ? 1 : wanted.factor > window_scale_max ? window_scale_max : wanted.factor;
    if (wanted.from_player || area_w <= 0 || area_h <= 0) return k;
    auto fits = [&](int32_t f) {
        return int64_t{fb_w} * f + frame_w <= area_w && int64_t{fb_h} * f + frame_h <= area_h;
    };
    while (k > 1 && !fits(k)) --k;
    return k;
}

double window_scale_xft_dpi(const char* resources) {
    if (!resources) return 0;
    static constexpr char name[] = "Xft.dpi";
    for (const char* line = resources; *line;) {
        const char* p = line;
        while (is_blank(*p)) ++p;
        const char* n = name;
        while (*n && *p == *n) ++p, ++n;
        if (!*n) {
            while (is_blank(*p)) ++p;
            if (*p == ':') {
                ++p;
                while (is_blank(*p)) ++p;
                // Digits with an optional fraction, then only blanks to the line's end.
                double value = 0;
                bool digits = false;
                for (; *p >= '0' && *p <= '9'; ++p, digits = true) value = value * 10 + (*p - '0');
                if (*p == '.') {
                    double unit = 0.1;
                    for (++p; *p >= '0' && *p <= '9'; ++p, unit /= 10, digits = true) value += unit * (*p - '0');
                }
                while (is_blank(*p)) ++p;
                const bool line_ends = *p == '\n' || *p == '\0';
                return digits && line_ends && value > 0 && std::isfinite(value) ? value : 0;
            }
        }
        while (*line && *line != '\n') ++line;
        if (*line) ++line;
    }
    return 0;
}

int32_t window_scale_to_framebuffer(int32_t window_position, int32_t factor) {
    if (factor <= 1) return window_position;
    if (window_position >= 0) return window_position / factor;
    return static_cast<int32_t>(-((-int64_t{window_position} + factor - 1) / factor));
}
