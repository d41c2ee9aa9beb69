/*
 * choice.cpp - the menus' choices.
 */
#include "dialogs/choice.h"

#include <cctype>

const char CHOICE_PROMPT[] = "Your choice: ";

void choice_prompt(line *ln)
{
    line_prompt(ln, CHOICE_PROMPT);
    ln->term.hot = ln->user.acct.hotkeys;
}

int choice_key(const std::string &text)
{
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos)
        return 0;
    // Blanks between characters are not trimmed: " q " gives 'Q', but "q q" and "qq" both give -1.
    if (first != last)
        return -1;
    // toupper is undefined for a negative char, hence the cast.
    return toupper(static_cast<unsigned char>(text[first]));
}

// Expects choice_key's upper-case result: a plain 'q' would not match.
int choice_back(int key) { return key == 0 || key == 'Q'; }

void choice_unknown(line *ln, int key)
{
    out_str(ln, key < 0 ? "Type one of the letters shown.\r\n" : "There is no such choice.\r\n");
    choice_prompt(ln);
}
