/*
 * lookup.cpp - finding the line a command addresses, the task names in the
 * TCBs, case conversion in place, and date texts.
 */
#include "door.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

/* Character classes of the POSIX locale, safe for bytes of 128 and above. */
static int is_digit(char c) { return isdigit(static_cast<unsigned char>(c)); }
static int is_alnum(char c) { return isalnum(static_cast<unsigned char>(c)); }
static int is_space(char c) { return isspace(static_cast<unsigned char>(c)); }

/* The first character at or after p that is not white space. */
static char *skip_space(char *p)
{
    while (is_space(*p))
        p++;
    return p;
}

/* The line that text starts with, by number (0 to 63) or by the longest user
 * name of a line in use. Returns it, or -1; *rest (when rest is not null) is
 * set to the text after the designation, except when no name matched. */
int finduser(char *text, char **rest)
{
    if (is_digit(text[0])) {
        long n = strtol(text, nullptr, 10);
        char *p = text;
        while (is_digit(*p))
            p++;
        if (rest != nullptr)
            *rest = skip_space(p);
        return n >= 0 && n < MAX_LINES ? static_cast<int>(n) : -1;
    }

    int found = -1;
    size_t found_len = 0;
    for (int l = 0; l < MAX_LINES; l++) {
        if (user[l].state == 0)
            continue;
        const char *name = acnt[l].username;
        size_t len = strnlen(name, USERNAME_SIZE);
        if (len == 0 || len <= found_len)
            continue;
        if (strncasecmp(text, name, len) == 0 && !is_alnum(text[len])) {
            found = l;
            found_len = len;
        }
    }
    if (found == -1)
        return -1;
    if (rest != nullptr)
        *rest = skip_space(text + found_len);
    return found;
}

/* Returns 1 when a line other than who has the task name name, ignoring case; else 0. */
int check_tcb_names(const char *name)
{
    size_t len = strlen(name);
    for (int l = 0; l < numlines; l++) {
        if (l == who)
            continue;
        const char *tcb_name = user[l].name;
        if (strnlen(tcb_name, TCB_NAME_SIZE) == len && strncasecmp(name, tcb_name, len) == 0)
            return 1;
    }
    return 0;
}

/* Store at most 9 characters of name as the task name of line who, NUL-padded. */
void set_tcb_name(const char *name)
{
    char *dst = user[who].name;
    strncpy(dst, name, TCB_NAME_SIZE - 1);
    dst[TCB_NAME_SIZE - 1] = 0;
}

/* Lower-case s in place. Returns 0. */
int strlwr(char *s)
{
    for (; *s != 0; s++)
        *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
    return 0;
}

/* Upper-case s in place. Returns 0. */
int strupr(char *s)
{
    for (; *s != 0; s++)
        *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
    return 0;
}

/* The local standard time of "month/day/year [hour:minute]". Returns -1 when
 * the text holds neither three nor five numbers or the time cannot be
 * represented (a number beyond the range of its field included). */
time_t strtotim(const char *text)
{
    long month, day, year, hour = 0, minute = 0;
    int got = sscanf(text, "%ld/%ld/%ld %ld:%ld", &month, &day, &year, &hour, &minute);
    if (got != 3 && got != 5)
        return -1;
    long fields[] = {month, day, year, hour, minute};
    for (long f : fields)
        if (f <= INT_MIN || f > INT_MAX)
            return -1;
    if (year > 1900)
        year -= 1900;
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(day);
    t.tm_year = static_cast<int>(year);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_isdst = 0;
    return mktime(&t);
}
