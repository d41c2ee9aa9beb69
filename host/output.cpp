/*
 * output.cpp - the text waiting for each caller. The pump hands every block
 * over at once so that no MDB waits for a slow caller; the text waits here
 * instead, bounded, and the "-- more --" pager holds it at page ends.
 */
#include "vantord.h"

#include <cstdarg>
#include <cstdio>

/* How much is handed to the caller's encoder at a time, and how much encoded
 * text may wait for the socket before we hand over more. */
constexpr size_t CHUNK = 4096;
constexpr size_t WIRE_LOW = 4096;

/* After a drop the buffer holds this much, so a slow caller costs one log
 * line per few kilobytes rather than one per block. */
constexpr size_t OUTBUF_KEEP = OUTBUF_MAX * 3 / 4;

/* How far past the cut we look for a line end to restart the text at. */
constexpr size_t RESYNC_LOOK = 512;

static const char MORE_PROMPT[] = "-- more --";
static const char MORE_ERASE[] = "\r          \r";

/* Drop the oldest text down to OUTBUF_KEEP, cutting after a line end where
 * one is near, so the caller's screen picks up at the start of a line. */
static void drop_oldest(line *ln)
{
    outbuf &o = ln->out;
    size_t cut = o.data.size() - OUTBUF_KEEP;
    size_t eol = o.data.find_first_of("\r\n", cut);
    if (eol != std::string::npos && eol - cut < RESYNC_LOOK) {
        cut = eol + 1;
        while (cut < o.data.size() && (o.data[cut] == '\n' || o.data[cut] == '\r' || o.data[cut] == 0))
            cut++;
    }
    o.data.erase(0, cut);
    std::deque<size_t> kept;
    for (size_t m : o.marks)
        if (m > cut)
            kept.push_back(m - cut);
    o.marks.swap(kept);
    log_event(ln->n, "slow caller: %zu bytes of old output dropped", cut);
}

void out_text(line *ln, const char *p, size_t n, int page_end)
{
    if (ln->c == nullptr || ln->c->gone)
        return;
    ln->out.data.append(p, n);
    if (page_end && ln->acct.pagelen != PAGE_OFF && ln->text_mode)
        ln->out.marks.push_back(ln->out.data.size());
    if (ln->out.data.size() > OUTBUF_MAX)
        drop_oldest(ln);
}

void out_str(line *ln, const std::string &s) { out_text(ln, s.data(), s.size(), 0); }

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
    caller *c = ln->c;
    if (c == nullptr || c->gone)
        return;
    outbuf &o = ln->out;
    while (!o.holding && c->wire.size() < WIRE_LOW) {
        if (!o.marks.empty() && o.marks.front() == 0) {
            o.marks.pop_front();
            o.holding = 1;
            caller_write(c, MORE_PROMPT, sizeof MORE_PROMPT - 1, 1);
            break;
        }
        if (o.data.empty())
            break;
        size_t n = o.data.size() < CHUNK ? o.data.size() : CHUNK;
        if (!o.marks.empty() && o.marks.front() < n)
            n = o.marks.front();
        caller_write(c, o.data.data(), n, ln->text_mode);
        o.data.erase(0, n);
        for (size_t &m : o.marks)
            m -= n;
    }
    caller_flush(c);
}

void out_release_page(line *ln)
{
    if (!ln->out.holding)
        return;
    ln->out.holding = 0;
    if (ln->c != nullptr)
        caller_write(ln->c, MORE_ERASE, sizeof MORE_ERASE - 1, 1);
}

int out_drained(const line *ln)
{
    if (ln->c == nullptr || ln->c->gone)
        return 1;
    return ln->out.data.empty() && ln->out.marks.empty() && !ln->out.holding && ln->c->wire.empty();
}

void out_clear(line *ln)
{
    ln->out.data.clear();
    ln->out.marks.clear();
    ln->out.holding = 0;
}
