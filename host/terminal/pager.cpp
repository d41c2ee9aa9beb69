/*
 * pager.cpp - the text waiting for a caller, and its page ends.
 */
#include "terminal/pager.h"

/* After a drop the buffer holds this much, so a slow caller costs one drop
 * per few kilobytes rather than one per block. */
constexpr size_t OUTBUF_KEEP = OUTBUF_MAX * 3 / 4;

/* How far past the cut we look for a line end to restart the text at. */
constexpr size_t RESYNC_LOOK = 512;

static const char MORE_PROMPT[] = "-- more --";
static const char MORE_ERASE[] = "\r          \r";

static size_t drop_oldest(outbuf *o)
{
    size_t cut = o->data.size() - OUTBUF_KEEP;
    size_t eol = o->data.find_first_of("\r\n", cut);
    if (eol != std::string::npos && eol - cut < RESYNC_LOOK) {
        cut = eol + 1;
        while (cut < o->data.size() && (o->data[cut] == '\n' || o->data[cut] == '\r' || o->data[cut] == 0))
            cut++;
    }
    o->data.erase(0, cut);
    std::deque<size_t> kept;
    for (size_t m : o->marks)
        if (m > cut)
            kept.push_back(m - cut);
    o->marks.swap(kept);
    return cut;
}

size_t pager_add(outbuf *o, const char *p, size_t n, int page_end)
{
    o->data.append(p, n);
    if (page_end)
        o->marks.push_back(o->data.size());
    return o->data.size() > OUTBUF_MAX ? drop_oldest(o) : 0;
}

pager_step pager_next(outbuf *o, size_t max, std::string *piece)
{
    if (o->holding)
        return PAGER_NONE;
    if (!o->marks.empty() && o->marks.front() == 0) {
        o->marks.pop_front();
        o->holding = 1;
        *piece = MORE_PROMPT;
        return PAGER_MORE;
    }
    if (o->data.empty())
        return PAGER_NONE;
    size_t n = o->data.size() < max ? o->data.size() : max;
    if (!o->marks.empty() && o->marks.front() < n)
        n = o->marks.front();
    piece->assign(o->data, 0, n);
    o->data.erase(0, n);
    for (size_t &m : o->marks)
        m -= n;
    return PAGER_TEXT;
}

std::string pager_release(outbuf *o)
{
    if (!o->holding)
        return "";
    o->holding = 0;
    return MORE_ERASE;
}

int pager_empty(const outbuf *o) { return o->data.empty() && o->marks.empty() && !o->holding; }
