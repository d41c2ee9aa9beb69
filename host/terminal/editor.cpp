/*
 * editor.cpp - the caller's line editing and echo. Only printable ASCII ever
 * reaches a typed line.
 */
#include "terminal/editor.h"

int editor_key(editor *e, key_kind k, unsigned char c, std::string *echo, std::string *done)
{
    switch (k) {
    case KEY_CHAR:
        if (e->text.size() >= static_cast<size_t>(MAX_TYPED))
            return 0;
        e->text += static_cast<char>(c);
        if (e->echo == ECHO_ON)
            *echo += static_cast<char>(c);
        else if (e->echo == ECHO_MASKED)
            *echo += '*';
        return 0;
    case KEY_ERASE:
        if (e->text.empty())
            return 0;
        e->text.pop_back();
        if (e->echo != ECHO_OFF)
            *echo += "\b \b";
        return 0;
    case KEY_KILL:
        if (e->echo != ECHO_OFF)
            for (size_t i = 0; i < e->text.size(); i++)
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
        return std::string(e->text.size(), '*');
    return "";
}
