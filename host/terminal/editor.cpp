/*
 * editor.cpp - the caller's line editing and echo. Only printable
 * characters ever reach a typed line: ASCII, and well-formed UTF-8. The
 * echo moves the cursor with backspaces alone, which every terminal knows.
 */
#include "terminal/editor.h"

#include "terminal/utf8.h"

/* The cursor, kept inside the text: the login may empty the text itself. */
static size_t cursor_at(const editor *e) { return e->pos < e->text.size() ? e->pos : e->text.size(); }

/* What the caller sees of part of the text. */
static std::string shown_of(const editor *e, const std::string &part)
{
    if (e->echo == ECHO_ON)
        return part;
    if (e->echo == ECHO_MASKED)
        return std::string(utf8_chars(part), '*');
    return "";
}

/* The start of the character after offset at. */
static size_t next_start(const std::string &s, size_t at)
{
    size_t n = at;
    utf8_next(s, &n);
    return n;
}

/* Echo the text from the cursor on, blank out gone characters past it, and
 * bring the cursor back. */
static void echo_rest(const editor *e, size_t gone, std::string *echo)
{
    std::string rest = shown_of(e, e->text.substr(e->pos));
    *echo += rest;
    echo->append(gone, ' ');
    echo->append(utf8_chars(rest) + gone, '\b');
}

/* Show another text in place of the line: wipe what is shown, cursor at its end. */
static void replace_text(editor *e, const std::string &text, std::string *echo)
{
    *echo += shown_of(e, e->text.substr(e->pos));
    for (size_t i = utf8_chars(e->text); i > 0; i--)
        *echo += "\b \b";
    e->text = text;
    e->pos = text.size();
    *echo += shown_of(e, text);
}

/* Keep a finished line for the arrows: not an empty one, nor the last one again. */
static void keep_line(history *h, const std::string &line)
{
    if (line.empty() || (!h->lines.empty() && h->lines.back() == line))
        return;
    h->lines.push_back(line);
    while (h->lines.size() > RECALL_MAX)
        h->lines.pop_front();
}

/* Up (step -1) or down (+1) through the kept lines; down past the newest
 * brings back the line that was being typed. */
static void browse(editor *e, int step, std::string *echo)
{
    if (e->past == nullptr || e->echo != ECHO_ON)
        return;
    const std::deque<std::string> &kept = e->past->lines;
    if (e->back > kept.size())
        e->back = kept.size();
    if (step < 0 && e->back == kept.size())
        return;
    if (step > 0 && e->back == 0)
        return;
    if (e->back == 0)
        e->draft = e->text;
    e->back = step < 0 ? e->back + 1 : e->back - 1;
    replace_text(e, e->back == 0 ? e->draft : kept[kept.size() - e->back], echo);
}

int editor_key(editor *e, key_kind k, const keyreader *r, std::string *echo, std::string *done)
{
    std::string dummy;
    std::string *out = e->echo == ECHO_OFF ? &dummy : echo;
    e->pos = cursor_at(e);
    switch (k) {
    case KEY_CHAR: {
        size_t len = static_cast<size_t>(r->ch_len);
        if (e->text.size() + len > (e->limit != 0 ? e->limit : static_cast<size_t>(MAX_TYPED)))
            return 0;
        e->text.insert(e->pos, r->ch, len);
        *out += shown_of(e, std::string(r->ch, len));
        e->pos += len;
        if (e->pos < e->text.size())
            echo_rest(e, 0, out);
        return 0;
    }
    case KEY_ERASE:
        if (e->pos == 0)
            return 0;
        {
            size_t start = utf8_last_start(e->text.substr(0, e->pos));
            e->text.erase(start, e->pos - start);
            e->pos = start;
        }
        *out += '\b';
        echo_rest(e, 1, out);
        return 0;
    case KEY_DELETE:
        if (e->pos == e->text.size())
            return 0;
        e->text.erase(e->pos, next_start(e->text, e->pos) - e->pos);
        echo_rest(e, 1, out);
        return 0;
    case KEY_LEFT:
        if (e->pos == 0)
            return 0;
        e->pos = utf8_last_start(e->text.substr(0, e->pos));
        *out += '\b';
        return 0;
    case KEY_RIGHT:
        if (e->pos == e->text.size())
            return 0;
        {
            size_t next = next_start(e->text, e->pos);
            *out += shown_of(e, e->text.substr(e->pos, next - e->pos));
            e->pos = next;
        }
        return 0;
    case KEY_HOME:
        out->append(utf8_chars(e->text.substr(0, e->pos)), '\b');
        e->pos = 0;
        return 0;
    case KEY_END:
        *out += shown_of(e, e->text.substr(e->pos));
        e->pos = e->text.size();
        return 0;
    case KEY_KILL:
        replace_text(e, "", out);
        return 0;
    case KEY_UP:
    case KEY_DOWN:
        browse(e, k == KEY_UP ? -1 : 1, out);
        return 0;
    case KEY_ENTER:
        /* From the end of the line, so no part of it is left below. */
        *out += shown_of(e, e->text.substr(e->pos)) + "\r\n";
        *done = e->text;
        if (e->past != nullptr && e->echo == ECHO_ON)
            keep_line(e->past, e->text);
        editor_clear(e);
        return 1;
    case KEY_NONE:
    case KEY_OTHER:
        break;
    }
    return 0;
}

std::string editor_shown(const editor *e) { return shown_of(e, e->text); }

size_t editor_cursor(const editor *e) { return utf8_chars(shown_of(e, e->text.substr(0, cursor_at(e)))); }

void editor_clear(editor *e)
{
    e->text.clear();
    e->pos = 0;
    e->back = 0;
    e->draft.clear();
}

void editor_use_history(editor *e, history *h)
{
    if (e->past == h)
        return;
    e->past = h;
    e->back = 0;
    e->draft.clear();
}
