/*
 * output.cpp - the text on its way to a line's caller: the pump hands every
 * block over at once so that no MDB waits for a slow caller; the text waits
 * in the line's pager, and goes to the connection as fast as it takes it.
 */
#include "lines/line.h"

#include "base/log.h"

#include <cstdarg>
#include <cstdio>

/* How much is handed to the connection at a time, and how much encoded text
 * may wait for the socket before we hand over more. */
constexpr size_t CHUNK = 4096;
constexpr size_t WIRE_LOW = 4096;

/* Into the pager, with a log line for what it drops. */
static void add(line *ln, const char *p, size_t n, int page_end)
{
    size_t dropped = pager_add(&ln->term.out, p, n, page_end);
    if (dropped > 0)
        log_event(ln->n, "slow caller: %zu bytes of old output dropped", dropped);
}

/* Text around the caller's typed text: that is taken off the screen before
 * it and shown again after it (a page ends before that), on a line of its
 * own with fresh_line. With nothing typed, the text goes as it is. */
static void add_around(line *ln, const char *p, size_t n, int page_end, int fresh_line)
{
    conn *c = ln->link.c;
    if (c == nullptr || c->gone)
        return;
    line_term &t = ln->term;
    int keep_page = page_end && ln->user.acct.pagelen != PAGE_OFF && t.text_mode;
    if (!t.text_mode) {
        add(ln, p, n, keep_page);
        return;
    }
    int ansi = line_ansi(ln);
    std::string before = redraw_take_off(&t.screen, &t.ed, ansi, c->width, p, n);
    redraw_track(&t.screen, p, n);
    std::string after = redraw_put_back(&t.screen, &t.ed, fresh_line);
    if (before.empty() && after.empty()) {
        add(ln, p, n, keep_page);
        return;
    }
    before.append(p, n);
    add(ln, before.data(), before.size(), keep_page);
    add(ln, after.data(), after.size(), 0);
}

void out_text(line *ln, const char *p, size_t n, int page_end) { add_around(ln, p, n, page_end, 1); }

void out_str(line *ln, const std::string &s) { out_text(ln, s.data(), s.size(), 0); }

void out_prompted(line *ln, const std::string &s) { add_around(ln, s.data(), s.size(), 0, 0); }

void out_echo(line *ln, const std::string &s)
{
    conn *c = ln->link.c;
    if (c != nullptr && !c->gone)
        add(ln, s.data(), s.size(), 0);
}

void out_printf(line *ln, const char *fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n > 0)
        out_text(ln, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1, 0);
}

void out_flush(line *ln)
{
    conn *c = ln->link.c;
    if (c == nullptr || c->gone)
        return;
    std::string piece;
    while (c->ops->pending(c) < WIRE_LOW) {
        pager_step step = pager_next(&ln->term.out, CHUNK, &piece);
        if (step == PAGER_NONE)
            break;
        c->ops->write(c, piece.data(), piece.size(), step == PAGER_MORE ? 1 : ln->term.text_mode);
        if (step == PAGER_MORE)
            break;
    }
    c->ops->flush(c);
}

void out_release_page(line *ln)
{
    std::string erase = pager_release(&ln->term.out);
    if (!erase.empty() && ln->link.c != nullptr)
        ln->link.c->ops->write(ln->link.c, erase.data(), erase.size(), 1);
}

int out_drained(const line *ln)
{
    const conn *c = ln->link.c;
    if (c == nullptr || c->gone)
        return 1;
    return pager_empty(&ln->term.out) && c->ops->pending(c) == 0;
}

int out_ready(const line *ln)
{
    const conn *c = ln->link.c;
    return c != nullptr && !c->gone && c->ops->pending(c) == 0 && !ln->term.out.holding &&
           (!ln->term.out.data.empty() || !ln->term.out.marks.empty());
}
