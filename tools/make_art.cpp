// Draws the game's four pictures and its window icon from code, so the artwork can be
// rebuilt, reviewed and changed like any other source:
//
//   Menu.bmp      the title and the three buttons, each covering exactly its click band
//   Level.bmp     the court: walls, ceiling and floor where the ball's box rebounds, the pit
//                 under the floor, the two scoring gates, dark rows under the printed text
//   Ball.bmp      the 46 x 46 ball, magenta (the transparent key) outside its outline
//   GameOver.bmp  the game-over picture, asking for a key
//   icon .inc     a 32 x 32 ball as a C++ array for screen_set_icon
//   pellix-N.png  the same ball drawn at the desktop's icon sizes, transparent outside
//
// Usage: make_art ASSET_DIR ICON_INC ICON_DIR [PREVIEW_DIR]
//   With PREVIEW_DIR, PNG copies of the pictures are written there too, with a court that
//   shows the ball and the printed text as they look in play.
//
// The output is the same byte for byte on every run and every build: no clock, no unseeded
// randomness, and only arithmetic whose results IEEE fixes (+, -, *, /, sqrt; the build turns
// off fused multiply-add).
#include "game/menu.h"
#include "game/play.h"
#include "screen/screen_internal.h"
#include "tools/png_write.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int picture_width = 640, picture_height = 400;
constexpr uint32_t magenta_key = 0xFF00FF;
// The sizes of the desktop icons, in pixels a side.
constexpr int desktop_icon_sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// ---------------------------------------------------------------- colours and the canvas

struct Col {
    double r, g, b;
};

Col rgb(int r, int g, int b) { return {double(r), double(g), double(b)}; }
Col mix(Col a, Col b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Col scale(Col a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Col add(Col a, Col b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double smooth(double e0, double e1, double v) {
    const double t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

uint8_t to_byte(double v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v + 0.5);
}
uint32_t pack(Col c) {
    return uint32_t{to_byte(c.r)} << 16 | uint32_t{to_byte(c.g)} << 8 | to_byte(c.b);
}
Col unpack(uint32_t p) { return rgb(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF); }

struct Canvas {
    int w, h;
    std::vector<Col> px;
    Canvas(int width, int height, Col fill) : w(width), h(height), px(size_t(width) * height, fill) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    Col& at(int x, int y) { return px[size_t(y) * w + x]; }
    void set(int x, int y, Col c) {
        if (inside(x, y)) at(x, y) = c;
    }
    void blend(int x, int y, Col c, double a) {
        if (inside(x, y) && a > 0) at(x, y) = mix(at(x, y), c, clamp01(a));
    }
    void glow(int x, int y, Col c, double a) {  // additive light
        if (inside(x, y) && a > 0) at(x, y) = add(at(x, y), scale(c, a));
    }
    void fill(int x0, int y0, int x1, int y1, Col c) {  // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> out(px.size());
        for (size_t i = 0; i < px.size(); ++i) out[i] = pack(px[i]);
        return out;
    }
};

// ---------------------------------------------------------------- noise

uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}
double hash01(int32_t x, int32_t y, uint32_t seed) { return (hash(x, y, seed) & 0xFFFF) / 65535.0; }

double value_noise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const double tx = smooth(0, 1, x - fx), ty = smooth(0, 1, y - fy);
    const double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    const double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

double fbm(double x, double y, uint32_t seed, int octaves) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += value_noise(x, y, seed + 101u * static_cast<uint32_t>(i)) * amp;
        norm += amp;
        amp *= 0.5;
        x *= 2.03;
        y *= 2.03;
    }
    return sum / norm;
}

// A sine-shaped wave of period 1 built from parabolas: -1..1.
double wave(double turns) {
    const double f = turns - std::floor(turns);
    const double g = f < 0.5 ? f * 2 : (f - 0.5) * 2;
    const double v = 4 * g * (1 - g);
    return f < 0.5 ? v : -v;
}

// A small fixed-seed generator for placing decorations.
struct Lcg {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    double unit() { return (next() & 0xFFFF) / 65536.0; }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// ---------------------------------------------------------------- shapes

// Fraction of pixel (x, y) inside a disc, from 4 x 4 samples.
double disc_coverage(int x, int y, double cx, double cy, double r) {
    int n = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            const double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
            if (dx * dx + dy * dy <= r * r) ++n;
        }
    return n / 16.0;
}

struct Pt {
    double x, y;
};

bool in_polygon(const std::vector<Pt>& p, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        if ((p[i].y > y) != (p[j].y > y) &&
            x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    }
    return in;
}

// Fills a polygon with 4 x 4 samples per pixel; colour may vary with the pixel.
template <class Shade>
void fill_polygon(Canvas& c, const std::vector<Pt>& p, Shade shade, double alpha = 1) {
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Pt& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    for (int y = static_cast<int>(std::floor(y0)); y <= static_cast<int>(y1); ++y)
        for (int x = static_cast<int>(std::floor(x0)); x <= static_cast<int>(x1); ++x) {
            int n = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if (in_polygon(p, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++n;
            if (n) c.blend(x, y, shade(x, y), alpha * n / 16.0);
        }
}

// A soft round light, strongest at its centre.
void light(Canvas& c, double cx, double cy, double radius, Col colour, double strength) {
    for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y)
        for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy) / radius;
            if (d < 1) c.glow(x, y, colour, strength * (1 - d) * (1 - d));
        }
}

// A four-pointed glint: a bright centre and thin rays.
void glint(Canvas& c, int cx, int cy, int len, Col colour, double strength) {
    c.glow(cx, cy, colour, strength);
    for (int i = 1; i <= len; ++i) {
        const double a = strength * (1 - double(i) / (len + 1));
        c.glow(cx + i, cy, colour, a), c.glow(cx - i, cy, colour, a);
        c.glow(cx, cy + i, colour, a), c.glow(cx, cy - i, colour, a);
    }
    light(c, cx + 0.5, cy + 0.5, len * 0.8, colour, strength * 0.25);
}

// A crystal standing on (x, base) leaning by `lean` pixels per pixel of height: a lit left
// facet and a darker right one.
void crystal(Canvas& c, double x, double base, double width, double height, double lean, Col colour) {
    auto at = [&](double dx, double up) { return Pt{x + dx + lean * up, base - up}; };
    const double hw = width / 2, shoulder = height - width * 0.9;
    const std::vector<Pt> left = {at(-hw, 0), at(-hw, shoulder), at(0, height), at(0, 0)};
    const std::vector<Pt> right = {at(0, 0), at(0, height), at(hw, shoulder), at(hw, 0)};
    fill_polygon(c, left, [&](int, int py) {
        return mix(mix(colour, rgb(255, 255, 255), 0.35), colour, clamp01((base - py) / height));
    });
    fill_polygon(c, right, [&](int, int py) {
        return mix(scale(colour, 0.45), scale(colour, 0.7), clamp01((base - py) / height));
    });
    const Pt tip = at(0, height);
    light(c, tip.x, tip.y + 2, width * 1.6, colour, 0.35);
}

// ---------------------------------------------------------------- the font

// A binary picture; 1 marks ink.
struct Mask {
    int w = 0, h = 0;
    std::vector<uint8_t> m;
    uint8_t get(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : m[size_t(y) * w + x]; }
};

Mask text_mask(const std::string& text) {
    Mask k;
    k.w = 8 * static_cast<int>(text.size());
    k.h = font_8x16.glyph_height;
    k.m.assign(size_t(k.w) * k.h, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* glyph = font_8x16.glyphs + static_cast<uint8_t>(text[i]) * k.h;
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < 8; ++x)
                if (glyph[y] >> x & 1) k.m[size_t(y) * k.w + i * 8 + x] = 1;
    }
    return k;
}

// Pixel-art enlargements that round off diagonal steps instead of repeating blocks.
Mask scale2x(const Mask& s) {
    Mask d;
    d.w = s.w * 2, d.h = s.h * 2;
    d.m.assign(size_t(d.w) * d.h, 0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const uint8_t a = s.get(x, y - 1), b = s.get(x + 1, y), cc = s.get(x - 1, y), dd = s.get(x, y + 1),
                          p = s.get(x, y);
            uint8_t e[4] = {p, p, p, p};
            if (cc == a && cc != dd && a != b) e[0] = a;
            if (a == b && a != cc && b != dd) e[1] = b;
            if (dd == cc && dd != b && cc != a) e[2] = cc;
            if (b == dd && b != a && dd != cc) e[3] = dd;
            for (int i = 0; i < 4; ++i) d.m[size_t(2 * y + i / 2) * d.w + 2 * x + i % 2] = e[i];
        }
    return d;
}

Mask scale3x(const Mask& s) {
    Mask d;
    d.w = s.w * 3, d.h = s.h * 3;
    d.m.assign(size_t(d.w) * d.h, 0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const uint8_t A = s.get(x - 1, y - 1), B = s.get(x, y - 1), C = s.get(x + 1, y - 1);
            const uint8_t D = s.get(x - 1, y), E = s.get(x, y), F = s.get(x + 1, y);
            const uint8_t G = s.get(x - 1, y + 1), H = s.get(x, y + 1), I = s.get(x + 1, y + 1);
            uint8_t e[9];
            for (uint8_t& v : e) v = E;
            if (B != H && D != F) {
                e[0] = D == B ? D : E;
                e[1] = (D == B && E != C) || (B == F && E != A) ? B : E;
                e[2] = B == F ? F : E;
                e[3] = (D == B && E != G) || (D == H && E != A) ? D : E;
                e[5] = (B == F && E != I) || (H == F && E != C) ? F : E;
                e[6] = D == H ? D : E;
                e[7] = (D == H && E != I) || (H == F && E != G) ? H : E;
                e[8] = H == F ? F : E;
            }
            for (int i = 0; i < 9; ++i) d.m[size_t(3 * y + i / 3) * d.w + 3 * x + i % 3] = e[i];
        }
    return d;
}

Mask enlarge(Mask k, int factor) {
    switch (factor) {
        case 2: return scale2x(k);
        case 3: return scale3x(k);
        case 4: return scale2x(scale2x(k));
        case 6: return scale2x(scale3x(k));
        default: return k;
    }
}

// The rows and columns that hold ink: [x0, x1] x [y0, y1].
struct Box {
    int x0, y0, x1, y1;
};
Box ink_box(const Mask& k) {
    Box b{k.w, k.h, -1, -1};
    for (int y = 0; y < k.h; ++y)
        for (int x = 0; x < k.w; ++x)
            if (k.get(x, y)) b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y),
                                b.y1 = std::max(b.y1, y);
    return b;
}

struct TextStyle {
    Col top, bottom;           // ink, shaded from the top of the ink to its bottom
    Col outline;
    int outline_width = 0;     // 0 for none
    int shadow = 0;            // drop-shadow offset, down and right
    double shadow_alpha = 0.6;
    double bevel = 0;          // lightens ink pixels with no ink above them
};

// Draws a mask with its top-left pixel at (x, y).
void draw_mask(Canvas& c, const Mask& k, int x, int y, const TextStyle& st) {
    const int ow = st.outline_width;
    auto near_ink = [&](int mx, int my) {
        for (int dy = -ow; dy <= ow; ++dy)
            for (int dx = -ow; dx <= ow; ++dx)
                if (dx * dx + dy * dy <= ow * ow + ow && k.get(mx + dx, my + dy)) return true;
        return false;
    };
    const Box ib = ink_box(k);
    const int grow = ow + st.shadow;
    if (st.shadow)
        for (int my = -grow; my < k.h + grow; ++my)
            for (int mx = -grow; mx < k.w + grow; ++mx)
                if (ow ? near_ink(mx - st.shadow, my - st.shadow) : k.get(mx - st.shadow, my - st.shadow))
                    c.blend(x + mx, y + my, rgb(0, 0, 0), st.shadow_alpha);
    if (ow)
        for (int my = -ow; my < k.h + ow; ++my)
            for (int mx = -ow; mx < k.w + ow; ++mx)
                if (!k.get(mx, my) && near_ink(mx, my)) c.set(x + mx, y + my, st.outline);
    for (int my = 0; my < k.h; ++my)
        for (int mx = 0; mx < k.w; ++mx) {
            if (!k.get(mx, my)) continue;
            Col ink = mix(st.top, st.bottom, clamp01(double(my - ib.y0) / std::max(1, ib.y1 - ib.y0)));
            if (st.bevel > 0 && !k.get(mx, my - 1)) ink = mix(ink, rgb(255, 255, 255), st.bevel);
            c.set(x + mx, y + my, ink);
        }
}

// Draws text centred on column cx; `top` is the row of the mask's first row.
Mask draw_text_centred(Canvas& c, const std::string& text, int factor, int cx, int top, const TextStyle& st) {
    const Mask k = enlarge(text_mask(text), factor);
    const Box b = ink_box(k);
    draw_mask(c, k, cx - (b.x0 + b.x1 + 1) / 2, top, st);
    return k;
}

// ---------------------------------------------------------------- the ball

// Colour of the ball at a point of its face, nx and ny from -1 to 1 (left to right, top to
// bottom), inside the unit circle. Lit from the upper left; the rim darkens to a brown outline
// so the edge never shows light against the court.
Col ball_shade(double nx, double ny) {
    const double d2 = nx * nx + ny * ny;
    const double nz = std::sqrt(std::max(0.0, 1 - d2));
    const double lx = -0.48, ly = -0.58, lz = 0.66;  // light direction, unit length
    const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
    // Half vector between the light and the viewer (0, 0, 1), normalised.
    const double hl = std::sqrt(lx * lx + ly * ly + (lz + 1) * (lz + 1));
    double shine = std::max(0.0, (nx * lx + ny * ly + nz * (lz + 1)) / hl);
    for (int i = 0; i < 6; ++i) shine *= shine;  // to the 64th power
    const Col dark = rgb(150, 52, 6), base = rgb(255, 168, 30), lit = rgb(255, 226, 120);
    Col col = diffuse < 0.6 ? mix(dark, base, diffuse / 0.6) : mix(base, lit, (diffuse - 0.6) / 0.4);
    // Light bounced up from the floor on the lower right.
    col = add(col, scale(rgb(90, 40, 60), smooth(0.2, 1.0, ny * 0.6 + nx * 0.3) * 0.5));
    col = mix(col, rgb(255, 255, 245), shine);
    // A band of glimmer round the middle, like a seam.
    const double seam = std::fabs(ny - 0.18 * nx * nx - 0.05);
    if (seam < 0.06) col = mix(col, scale(col, 0.72), 1 - seam / 0.06);
    const double rim = smooth(0.80, 0.98, std::sqrt(d2));
    return mix(col, rgb(58, 22, 6), rim);
}

// Draws a ball of radius r centred at (cx, cy). With `key`, pixels less than half covered
// become the key colour and the partly covered rim is blended against `edge`; without it
// the rim is blended into what is already on the canvas.
void draw_ball(Canvas& c, double cx, double cy, double r, const Col* key, Col edge) {
    for (int y = static_cast<int>(cy - r) - 1; y <= static_cast<int>(cy + r) + 1; ++y)
        for (int x = static_cast<int>(cx - r) - 1; x <= static_cast<int>(cx + r) + 1; ++x) {
            if (!c.inside(x, y)) continue;
            const double cov = disc_coverage(x, y, cx, cy, r);
            const double nx = (x + 0.5 - cx) / r, ny = (y + 0.5 - cy) / r;
            const double d = std::sqrt(nx * nx + ny * ny);
            const Col face = ball_shade(d > 1 ? nx / d : nx, d > 1 ? ny / d : ny);
            if (key) {
                if (cov < 0.5) c.set(x, y, *key);
                else c.set(x, y, mix(edge, face, cov));
            } else if (cov > 0) {
                c.blend(x, y, face, cov);
            }
        }
}

// ---------------------------------------------------------------- the court

// Geometry of play, as the ball's 46 x 46 box meets the game's lines.
constexpr int line(float v) { return static_cast<int>(v); }
constexpr int ball_reach = line(play_rules::ball_extent);  // from the box's top-left to its far edge
constexpr int ceiling_row = line(play_rules::ceiling_line) - 1;  // the ball's top stops below it
// The ball's bottom rests just above it when its top is on the floor line.
constexpr int floor_row = line(play_rules::floor_line) + ball_reach + 1;
constexpr int left_wall_column = line(play_rules::left_wall) - 1;  // the ball's left edge stops beside it
// The ball's right edge stops beside it when its left edge is on the right wall line.
constexpr int right_wall_column = line(play_rules::right_wall) + ball_reach + 1;
constexpr int floor_bottom = 381;  // the floor slab; the pit lies below it
// The gates hold the whole ball while it scores: its top from the ceiling to the target line,
// its left edge inside a target column.
constexpr int gate_top = line(play_rules::ceiling_line);
constexpr int gate_bottom = line(play_rules::target_top_line) + ball_reach;
constexpr int gate_left_a = line(play_rules::target_b_from), gate_left_b = line(play_rules::target_a_from);
constexpr int gate_width = line(play_rules::target_b_to - play_rules::target_b_from) + ball_reach;
static_assert(line(play_rules::target_a_to - play_rules::target_a_from) + ball_reach == gate_width);
constexpr int text_band_top = 176, text_band_bottom = 239;  // text rows 12 to 15

Col rock(int x, int y, uint32_t seed) {
    const double n = fbm(x / 23.0, y / 17.0, seed, 5);
    const double crack = std::fabs(fbm(x / 41.0, y / 29.0, seed + 7, 3) - 0.5);
    Col c = mix(rgb(34, 30, 54), rgb(86, 76, 112), smooth(0.25, 0.8, n));
    if (crack < 0.025) c = mix(c, rgb(18, 16, 30), 1 - crack / 0.025);
    return c;
}

Canvas draw_level() {
    Canvas c(picture_width, picture_height, rgb(0, 0, 0));
    // Rock all round: walls and ceiling.
    for (int y = 16; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x) c.set(x, y, rock(x, y, 11));

    // The court: a deep blue field with a faint tiled grid, darker towards the edges.
    for (int y = ceiling_row + 1; y < floor_row; ++y)
        for (int x = left_wall_column + 1; x < right_wall_column; ++x) {
            const double t = double(y - 32) / (floor_row - 32);
            Col col = mix(rgb(14, 16, 42), rgb(30, 22, 62), t);
            const bool grid = (x - 80) % 34 == 16 || (y - 32) % 34 == 16;
            if (grid) col = mix(col, rgb(70, 90, 160), 0.16);
            col = add(col, scale(rgb(20, 24, 50), fbm(x / 60.0, y / 60.0, 5, 3) - 0.5));
            // Shade next to the walls and the ceiling.
            const int edge = std::min({x - left_wall_column, right_wall_column - x, y - ceiling_row});
            col = scale(col, 0.7 + 0.3 * smooth(0, 14, edge));
            c.set(x, y, col);
        }
    // A few glints in the field.
    Lcg rng{1234};
    for (int i = 0; i < 26; ++i) {
        const int x = rng.range(90, 545), y = rng.range(40, 360);
        if (y >= text_band_top - 8 && y <= text_band_bottom + 8) continue;
        const bool by_gate = y <= gate_bottom + 8 && ((x >= gate_left_a - 8 && x < gate_left_a + gate_width + 8) ||
                                                      (x >= gate_left_b - 8 && x < gate_left_b + gate_width + 8));
        if (by_gate) continue;
        c.glow(x, y, rgb(120, 160, 255), 0.25 + 0.35 * rng.unit());
    }

    // The scoring gates: the ball scores while it lies wholly inside one of them. Each is a
    // lit shaft with a bright frame on the pixels just outside it.
    const Col gate_line = rgb(150, 255, 190), gate_glow = rgb(40, 230, 130);
    for (int gx : {gate_left_a, gate_left_b}) {
        const int x1 = gx + gate_width - 1;
        for (int y = gate_top; y <= gate_bottom; ++y)
            for (int x = gx; x <= x1; ++x) {
                const double t = double(y - gate_top) / (gate_bottom - gate_top);
                c.glow(x, y, gate_glow, 0.22 - 0.14 * t);
            }
        // Upward chevrons: the way through.
        for (int k = 0; k < 3; ++k) {
            const int tipy = 52 + k * 32, cx = gx + gate_width / 2;
            for (int i = -11; i <= 11; ++i)
                for (int th = 0; th < 3; ++th) c.glow(cx + i, tipy + std::abs(i) / 2 + th, gate_line, 0.30 - 0.07 * k);
        }
        // Soft light round the frame, falling off with the distance from it.
        for (int y = gate_top; y <= gate_bottom + 6; ++y)
            for (int x = gx - 6; x <= x1 + 6; ++x) {
                const int dx = x < gx - 1 ? gx - 1 - x : x > x1 + 1 ? x - x1 - 1 : 0;
                const int dy = y > gate_bottom + 1 ? y - gate_bottom - 1 : 0;
                const bool outside = x < gx - 1 || x > x1 + 1 || y > gate_bottom + 1;
                if (!outside) continue;
                const double d = std::sqrt(double(dx * dx + dy * dy));
                if (d <= 5) c.glow(x, y, gate_glow, 0.45 * (1 - d / 6) * (1 - d / 6));
            }
        for (int y = gate_top; y <= gate_bottom + 1; ++y) c.set(gx - 1, y, gate_line), c.set(x1 + 1, y, gate_line);
        for (int x = gx - 1; x <= x1 + 1; ++x) c.set(x, gate_bottom + 1, gate_line);
    }

    // Faint corner marks round the area where clicks kick the ball.
    for (int corner = 0; corner < 4; ++corner) {
        const int x = corner % 2 ? play_rules::kick_area_right - 1 : play_rules::kick_area_left + 1;
        const int y = corner / 2 ? play_rules::kick_area_bottom - 1 : play_rules::kick_area_top + 1;
        const int sx = corner % 2 ? -1 : 1, sy = corner / 2 ? -1 : 1;
        for (int i = 0; i < 10; ++i) {
            c.glow(x + sx * i, y, rgb(110, 140, 220), 0.35);
            c.glow(x, y + sy * i, rgb(110, 140, 220), 0.35);
        }
    }

    // Walls' and ceiling's faces: a bevel and a bright crystal trim on the surface itself.
    const Col trim = rgb(150, 236, 255), trim_mid = rgb(60, 150, 200);
    for (int y = 16; y <= floor_bottom; ++y) {
        for (int i = 2; i <= 7; ++i) {
            c.blend(left_wall_column - i, y, rgb(120, 110, 150), 0.35 * (8 - i) / 6.0);
            c.blend(right_wall_column + i, y, rgb(10, 8, 20), 0.45 * (8 - i) / 6.0);
        }
    }
    for (int x = left_wall_column - 7; x <= right_wall_column + 7; ++x)
        for (int i = 2; i <= 7; ++i) c.blend(x, ceiling_row - i, rgb(10, 8, 20), 0.4 * (8 - i) / 6.0);
    for (int y = ceiling_row - 1; y <= floor_bottom + 1; ++y) {
        c.set(left_wall_column, y, trim), c.set(left_wall_column - 1, y, trim_mid);
        c.set(right_wall_column, y, trim), c.set(right_wall_column + 1, y, trim_mid);
    }
    for (int x = left_wall_column - 1; x <= right_wall_column + 1; ++x) {
        c.set(x, ceiling_row, trim);
        c.set(x, ceiling_row - 1, trim_mid);
    }
    // The gates' colour in the ceiling's trim above them.
    for (int gx : {gate_left_a, gate_left_b})
        for (int x = gx - 1; x <= gx + gate_width; ++x) {
            c.set(x, ceiling_row, gate_line);
            c.set(x, ceiling_row - 1, rgb(40, 170, 100));
        }

    // Crystals grown into the rock.
    struct Gem {
        double x, base, w, h, lean;
        Col col;
    };
    const Gem gems[] = {
        {22, 120, 10, 30, 0.25, rgb(90, 200, 255)},  {40, 124, 7, 20, -0.2, rgb(150, 110, 255)},
        {30, 300, 12, 34, 0.15, rgb(150, 110, 255)}, {52, 302, 7, 18, 0.35, rgb(90, 200, 255)},
        {14, 372, 8, 22, -0.1, rgb(90, 200, 255)},   {604, 96, 11, 32, -0.2, rgb(150, 110, 255)},
        {624, 100, 7, 18, 0.3, rgb(90, 200, 255)},   {590, 286, 12, 36, 0.2, rgb(90, 200, 255)},
        {612, 290, 8, 22, -0.3, rgb(150, 110, 255)}, {618, 380, 9, 24, 0.1, rgb(150, 110, 255)},
    };
    for (const Gem& g : gems) crystal(c, g.x, g.base, g.w, g.h, g.lean, g.col);

    // The floor: a crystal ledge whose top row is the floor's surface.
    for (int x = left_wall_column + 1; x < right_wall_column; ++x) {
        const Col rows[] = {rgb(210, 250, 255), rgb(120, 214, 245), rgb(70, 160, 210),
                            rgb(50, 120, 180), rgb(36, 86, 140), rgb(24, 54, 96)};
        for (int i = 0; i <= floor_bottom - floor_row; ++i) {
            Col col = rows[i];
            if (i > 0 && (x - 80) % 24 == 0) col = scale(col, 0.7);
            c.set(x, floor_row + i, col);
        }
        for (int i = 1; i <= 8; ++i) c.glow(x, floor_row - i, rgb(80, 200, 255), 0.16 * (9 - i) / 8.0);
    }

    // The pit below the floor: darkness over glowing magma.
    for (int y = floor_bottom + 1; y < picture_height; ++y)
        for (int x = left_wall_column + 1; x < right_wall_column; ++x) {
            const double surface = 391 + 2.2 * wave(x / 53.0) + 1.2 * wave(x / 19.0 + 0.3);
            Col col;
            if (y < surface) {
                const double t = clamp01((y - floor_bottom) / (surface - floor_bottom));
                col = mix(rgb(20, 2, 6), rgb(150, 24, 10), t * t);
            } else {
                const double depth = y - surface;
                const double n = fbm(x / 9.0, y / 5.0, 77, 3);
                col = mix(rgb(255, 210, 80), rgb(230, 70, 16), clamp01(depth / 7 + 0.3 * n));
                if (depth < 1.2) col = rgb(255, 236, 150);
            }
            c.set(x, y, col);
        }

    // The text band (rows 12 to 15): black like the printed cells, edged by a thin line, so
    // the record lines and the name prompt sit in a scoreboard strip.
    for (int x = 0; x < picture_width; ++x) {
        for (int y = text_band_top; y <= text_band_bottom; ++y) c.set(x, y, rgb(0, 0, 0));
        for (int i = 1; i <= 3; ++i) {
            c.blend(x, text_band_top - i, rgb(0, 0, 0), 0.6 * (4 - i) / 4.0);
            c.blend(x, text_band_bottom + i, rgb(0, 0, 0), 0.6 * (4 - i) / 4.0);
        }
        c.set(x, text_band_top - 2, rgb(40, 90, 140));
        c.set(x, text_band_bottom + 2, rgb(40, 90, 140));
    }
    // The wall faces show through the band, so the court's edge stays unbroken.
    for (int y = text_band_top - 3; y <= text_band_bottom + 3; ++y) {
        c.set(left_wall_column, y, trim), c.set(left_wall_column - 1, y, trim_mid);
        c.set(right_wall_column, y, trim), c.set(right_wall_column + 1, y, trim_mid);
    }

    // Row 1, the status line: black, with the game's name on the right.
    c.fill(0, 0, picture_width - 1, 15, rgb(0, 0, 0));
    TextStyle st;
    st.top = rgb(110, 120, 190), st.bottom = rgb(70, 70, 130);
    const Mask k = text_mask("Glimmerock: Pellix!");
    draw_mask(c, k, picture_width - 8 - k.w, 0, st);
    return c;
}

// ---------------------------------------------------------------- the menu

// Button bands of the menu, inclusive.
struct Band {
    const char* label;
    int y0, y1;
};
constexpr int band_left = menu_band_left, band_right = menu_band_right;
constexpr Band bands[] = {{"Play", menu_play_rows.top, menu_play_rows.bottom},
                          {"Records", menu_records_rows.top, menu_records_rows.bottom},
                          {"Credits", menu_credits_rows.top, menu_credits_rows.bottom}};

void night_sky(Canvas& c, Col top, Col bottom, uint32_t seed) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            Col col = mix(top, bottom, double(y) / (c.h - 1));
            col = add(col, scale(rgb(18, 10, 30), fbm(x / 90.0, y / 70.0, seed, 4) - 0.45));
            c.set(x, y, col);
        }
    Lcg rng{seed};
    for (int i = 0; i < 140; ++i) {
        const int x = rng.range(0, c.w - 1), y = rng.range(0, c.h - 1);
        const double b = rng.unit();
        c.glow(x, y, rgb(170, 190, 255), 0.15 + 0.5 * b * b);
    }
}

// A jagged line of rock along the bottom, with crystals on it.
void rock_horizon(Canvas& c, int base, uint32_t seed) {
    for (int x = 0; x < c.w; ++x) {
        const double top = base - 34 * fbm(x / 70.0, 0.5, seed, 5) - 10 * wave(x / 211.0);
        for (int y = static_cast<int>(top); y < c.h; ++y) {
            Col col = scale(rock(x, y, seed), 0.55);
            if (y < top + 2) col = mix(col, rgb(110, 120, 190), 0.5);
            c.set(x, y, col);
        }
    }
}

void draw_button(Canvas& c, const Band& b) {
    const int h = b.y1 - b.y0;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = band_left; x <= band_right; ++x) {
            const double t = double(y - b.y0) / h;
            Col col = mix(rgb(44, 120, 150), rgb(14, 46, 84), t);
            if (y == b.y0 + 1) col = rgb(120, 210, 235);  // top highlight
            if (x == band_left + 1 || x == band_right - 1) col = mix(col, rgb(120, 210, 235), 0.4);
            c.set(x, y, col);
        }
    // The border on the band's own outline.
    for (int x = band_left; x <= band_right; ++x) c.set(x, b.y0, rgb(170, 240, 255)), c.set(x, b.y1, rgb(40, 104, 150));
    for (int y = b.y0; y <= b.y1; ++y) c.set(band_left, y, rgb(150, 230, 250)), c.set(band_right, y, rgb(40, 104, 150));
    c.set(band_right, b.y0, rgb(100, 170, 205));
    c.set(band_left, b.y1, rgb(100, 170, 205));

    const Mask k = text_mask(b.label);
    const Box ib = ink_box(k);
    const int x = (band_left + band_right + 1) / 2 - (ib.x0 + ib.x1 + 1) / 2;
    const int y = (b.y0 + b.y1 + 1) / 2 - (ib.y0 + ib.y1 + 1) / 2;
    TextStyle st;
    st.top = rgb(255, 255, 255), st.bottom = rgb(200, 236, 255);
    st.shadow = 1, st.shadow_alpha = 0.7;
    draw_mask(c, k, x, y, st);
}

Canvas draw_menu() {
    Canvas c(picture_width, picture_height, rgb(0, 0, 0));
    night_sky(c, rgb(6, 6, 24), rgb(40, 20, 64), 42);
    rock_horizon(c, 372, 5);
    crystal(c, 70, 364, 18, 54, 0.18, rgb(90, 200, 255));
    crystal(c, 96, 370, 11, 32, -0.25, rgb(150, 110, 255));
    crystal(c, 48, 372, 9, 26, 0.4, rgb(150, 110, 255));
    crystal(c, 566, 366, 16, 48, -0.2, rgb(150, 110, 255));
    crystal(c, 590, 372, 10, 30, 0.3, rgb(90, 200, 255));

    // The title in the game's own font, three times its size.
    light(c, 320, 92, 300, rgb(60, 40, 110), 0.35);
    TextStyle title;
    title.top = rgb(255, 236, 150), title.bottom = rgb(240, 120, 20);
    title.outline = rgb(40, 14, 4), title.outline_width = 2;
    title.shadow = 4, title.shadow_alpha = 0.55, title.bevel = 0.5;
    draw_text_centred(c, "Glimmerock: Pellix!", 3, 320, 62, title);
    glint(c, 92, 70, 9, rgb(255, 240, 200), 0.9);
    glint(c, 545, 118, 7, rgb(200, 230, 255), 0.8);
    TextStyle sub;
    sub.top = rgb(170, 190, 240), sub.bottom = rgb(120, 130, 200);
    sub.shadow = 1;
    draw_text_centred(c, "keep the ball up - score in the gates", 1, 320, 128, sub);

    // A panel behind the buttons, then the buttons.
    for (int y = 162; y <= 270; ++y)
        for (int x = 228; x <= 425; ++x) {
            const bool edge = x == 228 || x == 425 || y == 162 || y == 270;
            c.blend(x, y, edge ? rgb(90, 110, 180) : rgb(4, 4, 16), edge ? 0.6 : 0.55);
        }
    for (const Band& b : bands) draw_button(c, b);

    // The ball on its way up, with fading copies along the arc it came by.
    for (int i = 5; i >= 1; --i) {
        const double t = i / 5.0;
        const double x = 536 - 70 * t, y = 214 + 110 * t * t - 20 * t;
        light(c, x, y, 22 - 2 * i, rgb(255, 150, 50), 0.22 * (1 - t) + 0.06);
    }
    draw_ball(c, 536, 214, 24, nullptr, {});
    draw_ball(c, 120, 250, 14, nullptr, {});

    TextStyle hint;
    hint.top = rgb(190, 200, 235), hint.bottom = rgb(150, 160, 210);
    hint.shadow = 1, hint.shadow_alpha = 0.8;
    draw_text_centred(c, "Click a button to choose.  Close the window to quit.", 1, 320, 376, hint);
    return c;
}

// ---------------------------------------------------------------- game over

Canvas draw_game_over() {
    Canvas c(picture_width, picture_height, rgb(0, 0, 0));
    // A dark cave lit red from the magma below.
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x) {
            const double dx = (x - 320) / 420.0, dy = (y - 360) / 330.0;
            const double d = std::sqrt(dx * dx + dy * dy);
            Col col = mix(rgb(92, 16, 14), rgb(8, 3, 12), smooth(0.05, 1, d));
            col = add(col, scale(rgb(14, 4, 10), fbm(x / 70.0, y / 50.0, 9, 3) - 0.5));
            c.set(x, y, col);
        }
    Lcg rng{77};
    for (int i = 0; i < 70; ++i) {  // embers rising from the magma
        const int x = rng.range(150, 490), y = rng.range(170, 340);
        const double a = 0.25 + 0.6 * rng.unit() * (y - 170) / 170.0;
        c.glow(x, y, rgb(255, 150, 60), a);
        if (a > 0.5) c.glow(x, y - 1, rgb(255, 120, 40), a * 0.4);
    }

    // The last ball, half sunk, then the magma over its lower half.
    light(c, 320, 352, 150, rgb(255, 100, 30), 0.5);
    draw_ball(c, 320, 344, 30, nullptr, {});
    for (int x = 0; x < picture_width; ++x) {
        const double surface = 352 + 2.0 * wave(x / 61.0) + 1.2 * wave(x / 23.0 + 0.4);
        for (int y = static_cast<int>(surface) - 6; y < picture_height; ++y) {
            const double depth = y - surface;
            if (depth < 0) {  // heat shimmer just above the surface
                c.glow(x, y, rgb(255, 120, 40), 0.07 * (6 + depth));
                continue;
            }
            const double n = fbm(x / 11.0, y / 5.0, 3, 3);
            Col col = mix(rgb(255, 220, 100), rgb(200, 50, 12), clamp01(depth / 16 + 0.35 * n));
            if (n > 0.62 && depth > 4) col = mix(col, rgb(120, 20, 8), (n - 0.62) * 3);  // crust
            if (depth < 1.2) col = rgb(255, 244, 170);
            c.set(x, y, col);
        }
    }
    // Rock on both sides, in front of the magma.
    for (int x = 0; x < picture_width; ++x) {
        const double from_edge = x < 320 ? x : picture_width - 1 - x;
        const double t = clamp01(1 - from_edge / 150.0);
        if (t <= 0) continue;
        const double top = 408 - 60 * t - 110 * t * t - 14 * fbm(x / 20.0, 3.5, 21, 4);
        for (int y = static_cast<int>(top); y < picture_height; ++y) {
            Col col = scale(rock(x, y, 21), 0.6);
            col = add(col, scale(rgb(120, 40, 10), 0.5 * clamp01(1 - (y - top) / 30.0) * (1 - t)));
            if (y < top + 2) col = mix(col, rgb(200, 90, 40), 0.55);
            c.set(x, y, col);
        }
    }

    TextStyle big;
    big.top = rgb(255, 200, 120), big.bottom = rgb(200, 30, 20);
    big.outline = rgb(30, 0, 4), big.outline_width = 3;
    big.shadow = 6, big.shadow_alpha = 0.6, big.bevel = 0.45;
    draw_text_centred(c, "GAME OVER", 6, 320, 58, big);

    TextStyle press;
    press.top = rgb(255, 255, 255), press.bottom = rgb(180, 220, 255);
    press.outline = rgb(10, 10, 30), press.outline_width = 1, press.shadow = 2;
    draw_text_centred(c, "Press any key", 2, 320, 200, press);
    TextStyle small;
    small.top = rgb(230, 190, 170), small.bottom = rgb(200, 150, 140);
    small.shadow = 1, small.shadow_alpha = 0.8;
    draw_text_centred(c, "then type your name for the records", 1, 320, 250, small);
    return c;
}

// ---------------------------------------------------------------- ball and icon

std::vector<uint32_t> ball_pixels(int size) {
    Canvas c(size, size, unpack(magenta_key));
    const Col key = unpack(magenta_key);
    // The rim is blended against the court's dark blue, never against the key.
    draw_ball(c, size / 2.0, size / 2.0, size / 2.0, &key, rgb(20, 18, 44));
    return c.pixels();
}

// ---------------------------------------------------------------- files

void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(static_cast<uint8_t>(v)), o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) { put16(o, v & 0xFFFF), put16(o, v >> 16); }

// A BMP file: 8 bits with a colour table when `palette` is given (pixels are indices then),
// otherwise 24 bits. Rows bottom first, each padded to 4 bytes.
std::vector<uint8_t> bmp_bytes(int w, int h, const std::vector<uint32_t>& px, const std::vector<uint32_t>* palette) {
    const int bits = palette ? 8 : 24;
    const uint32_t stride = (static_cast<uint32_t>(w) * bits / 8 + 3) / 4 * 4;
    const uint32_t table = palette ? static_cast<uint32_t>(palette->size()) * 4 : 0;
    const uint32_t offset = 54 + table, data = stride * static_cast<uint32_t>(h);
    std::vector<uint8_t> o;
    o.push_back('B'), o.push_back('M');
    put32(o, offset + data), put32(o, 0), put32(o, offset);
    put32(o, 40), put32(o, static_cast<uint32_t>(w)), put32(o, static_cast<uint32_t>(h));
    put16(o, 1), put16(o, static_cast<uint32_t>(bits)), put32(o, 0), put32(o, data);
    put32(o, 2835), put32(o, 2835);
    put32(o, palette ? static_cast<uint32_t>(palette->size()) : 0), put32(o, 0);
    if (palette)
        for (uint32_t p : *palette) o.push_back(p & 0xFF), o.push_back(p >> 8 & 0xFF), o.push_back(p >> 16 & 0xFF), o.push_back(0);
    for (int y = h - 1; y >= 0; --y) {
        const size_t start = o.size();
        for (int x = 0; x < w; ++x) {
            const uint32_t p = px[size_t(y) * w + x];
            if (palette) o.push_back(static_cast<uint8_t>(p));
            else o.push_back(p & 0xFF), o.push_back(p >> 8 & 0xFF), o.push_back(p >> 16 & 0xFF);
        }
        while (o.size() - start < stride) o.push_back(0);
    }
    return o;
}

int channel(uint32_t c, int ch) { return static_cast<int>(c >> (16 - 8 * ch) & 0xFF); }

// Reduces a picture to at most 256 colours by median cut: a colour box is split at the
// pixel-weighted median of its widest channel until there are 256 boxes (the box with the
// largest squared error first, the widest box for the last quarter so that small details in
// rare colours keep entries of their own); each box becomes its weighted mean and every pixel
// takes the nearest entry. A picture with 256 colours or fewer keeps them exactly. Returns
// the palette and turns the pixels into indices.
std::vector<uint32_t> quantize(std::vector<uint32_t>& px) {
    std::vector<uint32_t> colours(px);
    std::sort(colours.begin(), colours.end());
    struct Entry {
        uint32_t colour, count;
    };
    std::vector<Entry> hist;
    for (size_t i = 0; i < colours.size();) {
        size_t j = i;
        while (j < colours.size() && colours[j] == colours[i]) ++j;
        hist.push_back({colours[i], static_cast<uint32_t>(j - i)});
        i = j;
    }
    struct Range {
        size_t begin, end;
    };
    std::vector<Range> boxes = {{0, hist.size()}};
    // The channel with the widest range in a box, and the box's pixel-weighted squared error
    // along it: the box that loses most by staying whole is split next.
    auto spread = [&](const Range& r, int& best_ch) {
        int best = -1;
        for (int ch = 0; ch < 3; ++ch) {
            int lo = 255, hi = 0;
            for (size_t i = r.begin; i < r.end; ++i)
                lo = std::min(lo, channel(hist[i].colour, ch)), hi = std::max(hi, channel(hist[i].colour, ch));
            if (hi - lo > best) best = hi - lo, best_ch = ch;
        }
        uint64_t n = 0, sum = 0, sq = 0;
        for (size_t i = r.begin; i < r.end; ++i) {
            const uint64_t v = static_cast<uint64_t>(channel(hist[i].colour, best_ch));
            n += hist[i].count, sum += v * hist[i].count, sq += v * v * hist[i].count;
        }
        return sq * n - sum * sum;  // n squared times the variance, exact in integers
    };
    auto ch_range = [&](const Range& r, int ch) {
        int lo = 255, hi = 0;
        for (size_t i = r.begin; i < r.end; ++i)
            lo = std::min(lo, channel(hist[i].colour, ch)), hi = std::max(hi, channel(hist[i].colour, ch));
        return hi - lo;
    };
    while (boxes.size() < 256) {
        size_t pick = boxes.size();
        uint64_t pick_error = 0;
        int pick_ch = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) continue;
            int ch = 0;
            const uint64_t e = spread(boxes[b], ch);
            uint64_t n = 0;
            for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) n += hist[i].count;
            // Most splits go where the squared error is largest; the last quarter go to the
            // widest boxes, so small details in rare colours keep their own entries.
            const uint64_t weighted = boxes.size() < 192 ? e / n : static_cast<uint64_t>(ch_range(boxes[b], ch)) + 1;
            if (weighted > pick_error) pick = b, pick_error = weighted, pick_ch = ch;
        }
        if (pick == boxes.size()) break;
        Range r = boxes[pick];
        // Order by the channel, then by the whole colour, so the order is total.
        std::sort(hist.begin() + static_cast<std::ptrdiff_t>(r.begin), hist.begin() + static_cast<std::ptrdiff_t>(r.end),
                  [&](const Entry& a, const Entry& b) {
                      const int ca = channel(a.colour, pick_ch), cb = channel(b.colour, pick_ch);
                      return ca != cb ? ca < cb : a.colour < b.colour;
                  });
        uint64_t total = 0;
        for (size_t i = r.begin; i < r.end; ++i) total += hist[i].count;
        uint64_t run = 0;
        size_t split = r.begin;
        while (split < r.end - 1 && (run + hist[split].count) * 2 <= total) run += hist[split++].count;
        if (split == r.begin) split = r.begin + 1;
        boxes[pick] = {r.begin, split};
        boxes.push_back({split, r.end});
    }
    std::vector<uint32_t> palette;
    for (const Range& r : boxes) {
        uint64_t sum[3] = {0, 0, 0}, n = 0;
        for (size_t i = r.begin; i < r.end; ++i) {
            for (int ch = 0; ch < 3; ++ch) sum[ch] += uint64_t(channel(hist[i].colour, ch)) * hist[i].count;
            n += hist[i].count;
        }
        uint32_t p = 0;
        for (int ch = 0; ch < 3; ++ch) p = p << 8 | static_cast<uint32_t>((sum[ch] + n / 2) / n);
        palette.push_back(p);
    }
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());

    // Each distinct colour's nearest entry, then every pixel through that table.
    std::vector<std::pair<uint32_t, uint8_t>> nearest;
    for (const Entry& e : hist) {
        int best = 0;
        long best_d = -1;
        for (size_t i = 0; i < palette.size(); ++i) {
            long d = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const long v = channel(e.colour, ch) - channel(palette[i], ch);
                d += v * v;
            }
            if (best_d < 0 || d < best_d) best_d = d, best = static_cast<int>(i);
        }
        nearest.push_back({e.colour, static_cast<uint8_t>(best)});
    }
    std::sort(nearest.begin(), nearest.end());
    for (uint32_t& p : px)
        p = std::lower_bound(nearest.begin(), nearest.end(), std::make_pair(p, uint8_t{0}))->second;
    return palette;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Writes a 640 x 400 picture as an 8-bit BMP; the pixels become what the file shows.
bool write_picture(const std::string& path, std::vector<uint32_t>& px, double* worst_error, double* mean_error) {
    std::vector<uint32_t> indices = px;
    const std::vector<uint32_t> palette = quantize(indices);
    double worst = 0, sum = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t q = palette[indices[i]];
        double d = 0;
        for (int ch = 0; ch < 3; ++ch) d = std::max(d, double(std::abs(channel(px[i], ch) - channel(q, ch))));
        worst = std::max(worst, d), sum += d;
        px[i] = q;
    }
    *worst_error = worst, *mean_error = sum / double(px.size());
    return write_file(path, bmp_bytes(picture_width, picture_height, indices, &palette));
}

std::string icon_source(const std::vector<uint32_t>& px, int size) {
    std::string s =
        "// The window icon: a " + std::to_string(size) + " x " + std::to_string(size) +
        " ball as 0x00RRGGBB pixels, row by row, the transparent key\n"
        "// outside its outline. Written by tools/make_art; run it again rather than editing this.\n"
        "constexpr int32_t icon_width = " + std::to_string(size) + ";\n"
        "constexpr int32_t icon_height = " + std::to_string(size) + ";\n"
        "constexpr uint32_t icon_pixels[icon_width * icon_height] = {\n";
    char buf[16];
    for (size_t i = 0; i < px.size(); ++i) {
        if (i % 8 == 0) s += "   ";
        std::snprintf(buf, sizeof buf, " 0x%08X,", static_cast<unsigned>(px[i]));
        s += buf;
        if (i % 8 == 7) s += "\n";
    }
    s += "};\n";
    return s;
}

// The court as it looks in play: the ball in a gate, another on the floor, and the
// printed text of the status line, the record screen's two lines and the name prompt.
std::vector<uint32_t> court_in_play(std::vector<uint32_t> court, const std::vector<uint32_t>& ball) {
    auto put_ball = [&](int bx, int by) {
        for (int y = 0; y < 46; ++y)
            for (int x = 0; x < 46; ++x)
                if (ball[size_t(y) * 46 + x] != magenta_key) court[size_t(by + y) * picture_width + bx + x] = ball[size_t(y) * 46 + x];
    };
    put_ball(106, 60);
    put_ball(300, 330);
    put_ball(420, 250);
    auto print = [&](int row, int col, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const uint8_t* g = font_8x16.glyphs + static_cast<uint8_t>(text[i]) * 16;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x)
                    court[size_t((row - 1) * 16 + y) * picture_width + (col - 1 + int(i)) * 8 + x] = (g[y] >> x & 1) ? 0xFFFFFF : 0;
        }
    };
    print(1, 1, "Points: 1234 Lives: 2");
    print(12, 18, "House Record! Name: Ann   | Score:  1520");
    print(14, 18, "Your Record! Name: Bo   | Score:  1234");
    return court;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s ASSET_DIR ICON_INC ICON_DIR [PREVIEW_DIR]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1], icon_path = argv[2], icon_dir = argv[3];
    const std::string preview = argc == 5 ? argv[4] : "";
    bool ok = true;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], what.c_str());
        ok = false;
    };

    const std::vector<uint32_t> ball = ball_pixels(46);
    if (!write_file(dir + "/Ball.bmp", bmp_bytes(46, 46, ball, nullptr))) fail(dir + "/Ball.bmp");

    const struct {
        const char* name;
        Canvas (*draw)();
    } pictures[] = {
        {"Menu", draw_menu},
        {"Level", draw_level},
        {"GameOver", draw_game_over},
    };
    for (const auto& p : pictures) {
        std::vector<uint32_t> px = p.draw().pixels();
        double worst = 0, mean = 0;
        const std::string path = dir + "/" + p.name + ".bmp";
        if (!write_picture(path, px, &worst, &mean)) fail(path);
        if (!preview.empty()) {
            std::printf("%s: channel error from 256 colours: largest %.0f, mean %.2f\n", p.name, worst, mean);
            if (!png_write((preview + "/" + p.name + ".png").c_str(), picture_width, picture_height, px.data()))
                fail(preview + "/" + p.name + ".png");
            if (std::string(p.name) == "Level") {
                const std::vector<uint32_t> in_play = court_in_play(px, ball);
                if (!png_write((preview + "/LevelInPlay.png").c_str(), picture_width, picture_height, in_play.data()))
                    fail(preview + "/LevelInPlay.png");
            }
        }
    }

    const std::vector<uint32_t> icon = ball_pixels(32);
    const std::string src = icon_source(icon, 32);
    if (!write_file(icon_path, std::vector<uint8_t>(src.begin(), src.end()))) fail(icon_path);
    // The desktop's icons: the window icon's ball at the usual sizes of an icon theme.
    for (int size : desktop_icon_sizes) {
        const std::string path = icon_dir + "/pellix-" + std::to_string(size) + ".png";
        if (!png_write_keyed(path.c_str(), size, size, ball_pixels(size).data(), magenta_key)) fail(path);
    }
    if (!preview.empty()) {
        // The ball and the icon, eight times their size.
        for (const auto& [name, px, size] : {std::tuple{"Ball", ball, 46}, std::tuple{"Icon", icon, 32}}) {
            std::vector<uint32_t> big(size_t(size) * 8 * size * 8);
            for (int y = 0; y < size * 8; ++y)
                for (int x = 0; x < size * 8; ++x) big[size_t(y) * size * 8 + x] = px[size_t(y / 8) * size + x / 8];
            if (!png_write((preview + "/" + name + ".png").c_str(), size * 8, size * 8, big.data()))
                fail(preview + "/" + name + ".png");
        }
    }
    return ok ? 0 : 1;
}
