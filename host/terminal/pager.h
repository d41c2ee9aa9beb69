/*
 * pager.h - the text waiting for one caller, with the places where a page
 * ends. The text waits here rather than in the segment, so no MDB ever
 * waits for a slow caller; it is bounded, and "-- more --" holds it at page
 * ends until the caller presses a key.
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_PAGER_H
#define HOST_TERMINAL_PAGER_H

#include <cstddef>
#include <deque>
#include <string>

/* The most text the pager keeps for a slow caller. */
constexpr size_t OUTBUF_MAX = 64 * 1024;

struct outbuf {
    std::string data;
    std::deque<size_t> marks; /* offsets into data where a page ends */
    int holding;              /* "-- more --" is shown, waiting for a key */
};

/* Add text; with page_end set, a page ends after it. Past OUTBUF_MAX the
 * oldest text is dropped, cut after a line end where one is near, so the
 * caller's screen picks up at the start of a line. Returns the number of
 * bytes dropped (0 almost always). */
size_t pager_add(outbuf *o, const char *p, size_t n, int page_end);

/* What to write next, at most max bytes: PAGER_TEXT with the text in piece;
 * PAGER_MORE when a page end is reached (the pager now holds, and piece has
 * the prompt to show); PAGER_NONE when nothing may go out now. */
enum pager_step { PAGER_NONE, PAGER_TEXT, PAGER_MORE };
pager_step pager_next(outbuf *o, size_t max, std::string *piece);

/* A key while the prompt is shown: stop holding. Returns the text that
 * takes the prompt off the screen, or an empty string when not holding. */
std::string pager_release(outbuf *o);

/* Nothing waits. */
int pager_empty(const outbuf *o);

#endif
