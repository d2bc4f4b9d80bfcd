// Line input on the graphics screen: a prompt, then a line typed with echo, a cursor block
// and Backspace, ended by Enter. Everything shown goes through text_write, so the echo
// wraps, scrolls and paints exactly as printed text does.
#include "screen/screen_internal.h"

#include <cstring>

namespace {

constexpr int32_t piece_size = 1024;  // the editor's buffer: 1023 characters and an end byte
constexpr int32_t code_bell = 7;
constexpr int32_t code_backspace = 8;
constexpr int32_t code_enter = 13;

// The short texts the editor writes; 219 is the solid block.
constexpr char block[] = "\xDB";
constexpr char block_and_blank[] = "\xDB ";

// One cell back; from the first column to the last column of the row above.
void step_back(ScreenContext& s) {
    if (s.cursor_column > 0) {
        --s.cursor_column;
    } else {
        s.cursor_column = s.text_columns - 1;
        --s.cursor_row;
    }
}

}  // namespace

void line_edit(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    int32_t count = 0;
    const char* cursor_text = block;
    for (;;) {
        // Draw the block where the next character goes and stand on it again; after a
        // Backspace the blank behind it also covers the old block.
        text_write(cursor_text);
        if (screen) {
            step_back(*screen);
            if (cursor_text == block_and_blank) step_back(*screen);
        }
        cursor_text = block;

        const int32_t code = key_get();
        if (code == 0) break;  // no screen: nothing can be typed
        if (code < 0 || code >= 256) continue;  // extended keys and the close request are dropped
        if (code == code_backspace) {
            if (count == 0) continue;
            step_back(*screen);
            if (screen->cursor_row < 0) {
                // Stepping back off the top of the grid: stay in its first cell.
                screen->cursor_row = 0;
                screen->cursor_column = 0;
            } else {
                cursor_text = block_and_blank;
            }
            --count;
            continue;
        }
        if (code == code_bell) continue;
        if (count >= size - 1) {
            // Full: only Enter counts, and it ends the piece leaving block and cursor as
            // they are, so that the next piece goes on in the same cell.
            if (code == code_enter) break;
            continue;
        }
        if (code == code_enter) {
            text_write(" ");
            step_back(*screen);
            buffer[count++] = static_cast<char>(code_enter);
            text_write("\r");
            break;
        }
        buffer[count++] = static_cast<char>(code);
        const char echo[2] = {static_cast<char>(code), '\0'};
        text_write(echo);
    }
    buffer[count] = '\0';
}

std::string line_input(const char* prompt, int32_t add_question, int32_t /*add_newline*/) {
    // The line break after Enter is the editor's; add_newline changes nothing here.
    if (prompt && *prompt) text_print_string(0, prompt, Separator::None);
    if (add_question) text_print_string(0, "? ", Separator::None);
    std::string line;
    for (;;) {
        char piece[piece_size];
        line_edit(piece, piece_size);
        size_t length = std::strlen(piece);
        if (length > 0 && piece[length - 1] == '\r') {
            --length;
        } else if (length > 0 && piece[length - 1] == '\n') {
            --length;
            if (length > 0 && piece[length - 1] == '\r') --length;
        }
        line.append(piece, length);
        // A piece of 1023 characters was ended by Enter on a full editor: the line goes on.
        if (length != static_cast<size_t>(piece_size - 1)) break;
    }
    return line;
}
