// Writes what the browser tests compare with, made on this machine by the Linux build's own
// screen layer (headless) and record code: the pictures as PNG files, and for the scripted
// game the name typed, the record file it starts from and the bytes the game must save.
// Usage: web_pictures OUT_FOLDER
#include "game/records.h"
#include "screen/code_page.h"
#include "tests/e2e/harness.h"

#include <cstdio>
#include <string>

namespace {

// The scripted game's records: a house record it does not beat and a negative one it does,
// and the name typed in quotes so that its comma stays in it. 0x89 is e with diaeresis.
const RecordTable seed{{{"Ann", 7}, {"Bob", -2}}};
const std::string typed = "\"Zo\x89, Ann\"";
const std::string saved_name = "Zo\x89, Ann";

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// A JSON string of UTF-8 text without control characters: only quotes and backslashes need
// escaping.
std::string json_string(const std::string& utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The file's bytes: the text's line ends become CR LF, as the game writes them.
std::string file_bytes(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_pictures OUT_FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    using namespace e2e;
    RecordTable after = seed;
    records_update(after, saved_name, 0);
    const struct {
        const char* name;
        Picture picture;
    } pictures[] = {
        {"menu", expected_bmp("Menu.bmp")},
        {"gameover", expected_bmp("GameOver.bmp")},
        {"sprite", expected_ball_sprite()},
        {"court3", expected_court({}, 0, 3)},
        {"court2", expected_court({}, 0, 2)},
        {"court1", expected_court({}, 0, 1)},
        {"prompt", name_picture("")},
        {"name", name_picture(typed)},
        {"records_before", record_picture(seed.entries[0].name, seed.entries[0].score, seed.entries[1].name,
                                          seed.entries[1].score)},
        {"records_empty", record_picture("", 0, "", 0)},
        {"records_after", record_picture(after.entries[0].name, after.entries[0].score, after.entries[1].name,
                                         after.entries[1].score)},
    };
    for (const auto& p : pictures) {
        if (p.picture.pixels.empty() || !save_png(out + "/" + p.name + ".png", p.picture)) {
            std::fprintf(stderr, "web_pictures: cannot make %s.png\n", p.name);
            return 1;
        }
    }
    std::FILE* f = std::fopen((out + "/game.json").c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "{\"typed\": %s, \"seed_hex\": \"%s\", \"saved_hex\": \"%s\"}\n",
                 json_string(code_page_to_utf8(typed.c_str())).c_str(), hex(file_bytes(records_compose(seed))).c_str(),
                 hex(file_bytes(records_compose(after))).c_str());
    return std::fclose(f) == 0 ? 0 : 1;
}
