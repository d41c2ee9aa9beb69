/*
 * redraw.cpp - taking typed text off the screen and putting it back. A
 * terminal that has just written the last column of a row holds the cursor
 * there until the next character (the wrap is deferred), so a cursor at a
 * row's end counts on the row it ends, not the next one.
 */
#include "terminal/redraw.h"

/* Where an escape sequence in the output stands. */
enum out_state { OS_TEXT, OS_ESC, OS_CSI, OS_STRING };

void redraw_track(screen_model *s, const char *p, size_t n)
{
    /* Escape sequences are taken as colours: they move nothing. A sequence
     * cut between two writes is rare, and costs one column at most. */
    out_state st = OS_TEXT;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        switch (st) {
        case OS_ESC:
            st = c == '[' ? OS_CSI : c == ']' || c == 'P' || c == '_' || c == '^' ? OS_STRING : OS_TEXT;
            continue;
        case OS_CSI:
            if (c >= 0x40 && c <= 0x7e)
                st = OS_TEXT;
            continue;
        case OS_STRING:
            if (c == 7 || c == '\\')
                st = OS_TEXT;
            continue;
        case OS_TEXT:
            break;
        }
        if (c == '\r') {
            s->col = 0;
            s->below = 0;
        } else if (c == 27) {
            st = OS_ESC;
        } else if (c == '\b') {
            if (s->col > 0)
                s->col--;
        } else if (c == '\t') {
            s->col = (s->col / 8 + 1) * 8;
        } else if (c >= 32 && c != 127 && (c & 0xc0) != 0x80) {
            s->col++;
        }
    }
}

/* The row of a cell counted from a line's start; the cursor after the
 * cell's character, when at_end, stays on the row of that character. */
static int row_of(int cell, int width, int at_end)
{
    if (at_end && cell > 0 && cell % width == 0)
        return cell / width - 1;
    return cell / width;
}

/* A CSI sequence with a count, or nothing for a count of 0 (which a
 * terminal would take as 1). */
static std::string csi(int count, char final)
{
    return count > 0 ? "\x1b[" + std::to_string(count) + final : std::string();
}

/* The columns text takes: one per character. */
static int columns(const std::string &text)
{
    int n = 0;
    for (unsigned char c : text)
        n += (c & 0xc0) != 0x80;
    return n;
}

std::string redraw_take_off(screen_model *s, const editor *e, int ansi, int width, const char *out, size_t n)
{
    int shown = columns(editor_shown(e));
    if (shown == 0 && !s->below)
        return "";
    if (!ansi) {
        /* The typed text stays where it is; output goes on below it. */
        std::string b = shown > 0 && !(n >= 2 && out[0] == '\r' && out[1] == '\n') ? "\r\n" : "";
        s->col = 0;
        s->below = 0;
        return b;
    }
    if (width <= 0)
        width = 80;
    std::string b;
    if (shown > 0) {
        int cursor = static_cast<int>(editor_cursor(e));
        int start = s->below ? 0 : s->col;
        int first = start / width;
        int here = row_of(start + cursor, width, cursor == shown);
        int last = row_of(start + shown, width, 1);
        b = csi(here - first, 'A') + "\r" + csi(start % width, 'C') + (last > first ? "\x1b[J" : "\x1b[K");
    }
    if (s->below) {
        /* Back up to where the output stopped, unless that was the end of a
         * row: then it goes on at the start of this one. */
        if (s->col % width != 0)
            b += "\x1b[A\r" + csi(s->col % width, 'C');
        s->below = 0;
    }
    return b;
}

std::string redraw_put_back(screen_model *s, const editor *e, int fresh_line)
{
    std::string shown = editor_shown(e);
    if (shown.empty())
        return "";
    std::string b;
    if (fresh_line && s->col != 0) {
        b = "\r\n";
        s->below = 1;
    }
    b += shown;
    b.append(static_cast<size_t>(columns(shown)) - editor_cursor(e), '\b');
    return b;
}

std::string redraw_output(screen_model *s, const std::string &out, const editor *e, int ansi, int width)
{
    std::string b = redraw_take_off(s, e, ansi, width, out.data(), out.size());
    b += out;
    redraw_track(s, out.data(), out.size());
    return b + redraw_put_back(s, e, 1);
}
