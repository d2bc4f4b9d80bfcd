// Expected pictures: the screen layer itself, on the headless back end in the test process,
// says what the game's window must show. Kept apart from Xlib, whose macros clash with it.
#include "tests/e2e/harness.h"

#include "screen/screen_internal.h"

#include <cstdlib>
#include <vector>

namespace e2e {

Picture expected_picture(const std::function<void()>& draw) {
    Picture p;
    setenv("PELLIX_DRIVER", "headless", 1);
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        ADD_FAILURE() << "the headless screen did not open: " << screen_open_error();
        return p;
    }
    draw();
    screen_lock();
    p.width = screen->width;
    p.height = screen->height;
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            p.pixels[static_cast<size_t>(y) * p.width + x] =
                pixel_read(screen->row_table[y], x, screen->bytes_per_pixel) & 0xFFFFFF;
    screen_unlock();
    screen_close();
    return p;
}

Picture expected_bmp(const std::string& asset_name) {
    const std::string path = asset_path(asset_name);
    return expected_picture([&] {
        const int32_t r = bmp_load_to_screen(path.c_str());
        if (r != 0) ADD_FAILURE() << "bmp_load_to_screen(" << path << ") gave " << r;
    });
}

namespace {

constexpr int32_t sprite_size = 46;
constexpr size_t sprite_bytes = 4 + sprite_size * sprite_size * 4;

// Cuts the sprite out of Ball.bmp into image, as start-up does, and clears the screen again.
void capture_sprite(std::vector<uint8_t>& bytes) {
    bytes.assign(sprite_bytes, 0);
    const std::string ball = asset_path("Ball.bmp");
    if (bmp_load_to_screen(ball.c_str()) != 0) ADD_FAILURE() << "cannot load " << ball;
    if (image_capture(0, 0, 45, 45, ImageBuffer{bytes.data(), bytes.size()}) != 0)
        ADD_FAILURE() << "cannot capture the ball sprite";
    screen_clear(static_cast<int32_t>(0xFFFF0000));
}

}  // namespace

Picture expected_ball_sprite() {
    return crop(expected_bmp("Ball.bmp"), 0, 0, sprite_size, sprite_size);
}

Picture expected_court(const std::vector<std::pair<int32_t, int32_t>>& balls, int32_t points,
                       int32_t lives) {
    return expected_picture([&] {
        std::vector<uint8_t> sprite;
        capture_sprite(sprite);
        const std::string level = asset_path("Level.bmp");
        if (bmp_load_to_screen(level.c_str()) != 0) ADD_FAILURE() << "cannot load " << level;
        for (const auto& [x, y] : balls)
            image_draw(static_cast<float>(x), static_cast<float>(y),
                       ImageBuffer{sprite.data(), sprite.size()}, DrawMode::Transparent);
        text_locate(1, 1, -1);
        text_print_string(0, "Points:", Separator::None);
        text_print_int(0, points, Separator::None);
        text_print_string(0, " Lives:", Separator::None);
        text_print_int(0, lives, Separator::Newline);
    });
}

namespace {

void draw_record(int32_t row, const char* label, const std::string& name, int32_t score) {
    text_locate(row, 18, -1);
    text_print_string(0, label, Separator::None);
    text_print_string(0, name.c_str(), Separator::None);
    text_print_string(0, "   | Score: ", Separator::None);
    text_print_int(0, score, Separator::Newline);
}

}  // namespace

Picture record_picture(const std::string& house_name, int32_t house_score, const std::string& your_name,
                       int32_t your_score) {
    return expected_picture([&] {
        bmp_load_to_screen(asset_path("Level.bmp").c_str());
        draw_record(12, "House Record! Name: ", house_name, house_score);
        draw_record(14, "Your Record! Name: ", your_name, your_score);
    });
}

Picture name_picture(const std::string& echo, int blanks_after) {
    return expected_picture([&] {
        bmp_load_to_screen(asset_path("Level.bmp").c_str());
        text_locate(12, 18, -1);
        const std::string text = "Name? " + echo + "\xDB" + std::string(static_cast<size_t>(blanks_after), ' ');
        text_write(text.c_str());
    });
}

std::string record_file_line(const std::string& name, int32_t score) {
    std::string line = name + ",";
    if (line.size() < 14) line.append(14 - line.size(), ' ');
    const long long magnitude = score < 0 ? -static_cast<long long>(score) : score;
    return line + (score < 0 ? "-" : " ") + std::to_string(magnitude) + "\r\n";
}

}  // namespace e2e
