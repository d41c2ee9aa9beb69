/*
 * editor.cpp - the caller's line editing and echo. Only printable
 * characters ever reach a typed line: ASCII, and well-formed UTF-8.
 */
#include "terminal/editor.h"

#include "terminal/utf8.h"

int editor_key(editor *e, key_kind k, const keyreader *r, std::string *echo, std::string *done)
{
    switch (k) {
    case KEY_CHAR: {
        size_t len = static_cast<size_t>(r->ch_len);
        if (e->text.size() + len > static_cast<size_t>(MAX_TYPED))
            return 0;
        e->text.append(r->ch, len);
        if (e->echo == ECHO_ON)
            echo->append(r->ch, len);
        else if (e->echo == ECHO_MASKED)
            *echo += '*';
        return 0;
    }
    case KEY_ERASE:
        if (e->text.empty())
            return 0;
        e->text.erase(utf8_last_start(e->text));
        if (e->echo != ECHO_OFF)
            *echo += "\b \b";
        return 0;
    case KEY_KILL:
        if (e->echo != ECHO_OFF)
            for (size_t i = utf8_chars(e->text); i > 0; i--)
                *echo += "\b \b";
        e->text.clear();
        return 0;
    case KEY_ENTER:
        if (e->echo != ECHO_OFF)
            *echo += "\r\n";
        *done = e->text;
        e->text.clear();
        return 1;
    case KEY_NONE:
    case KEY_OTHER:
        break;
    }
    return 0;
}

std::string editor_shown(const editor *e)
{
    if (e->echo == ECHO_ON)
        return e->text;
    if (e->echo == ECHO_MASKED)
        return std::string(utf8_chars(e->text), '*');
    return "";
}
