/* The status file qvxt.room: written and read. */
#include "roomfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Turns a room_status into the status file's text and back. The parser takes the keys in the fixed
// order the writer puts them out, each keyed line moving one shared pointer on, so the two must
// change together. A failed parse can leave the result partly filled.
const char ROOM_FILE_NAME[] = "qvxt.room";

/* The most lines a BBS has; a larger line number is damage. */
static const long LINE_MAX_NUMBER = 64;

std::string format_room_status(const room_status &r)
{
    std::string text = "pid " + std::to_string(r.pid) + "\nquestion " + std::to_string(r.question) + "\nasked " +
                       std::to_string(r.asked) + "\nright " + std::to_string(r.right) + "\nlines";
    for (int l : r.lines)
        text += " " + std::to_string(l);
    return text + "\n";
}

/* Read "key N" at *p (up to end) into *v and move *p past its line feed.
 * Returns 0, or -1. */
static int keyed_number(const char **p, const char *end, const char *key, long *v)
{
    size_t klen = strlen(key);
    const char *nl = static_cast<const char *>(memchr(*p, '\n', (size_t)(end - *p)));
    // More than klen + 1 characters means a value follows the blank, and keeps the key comparison
    // inside the line.
    if (nl == nullptr || (size_t)(nl - *p) <= klen + 1 || memcmp(*p, key, klen) != 0 || (*p)[klen] != ' ')
        return -1;
    std::string digits(*p + klen + 1, nl);
    char *stop;
    errno = 0;
    *v = strtol(digits.c_str(), &stop, 10);
    // strtol would accept leading blanks or a sign, so the first character must be a digit; errno
    // catches a number too large for long.
    if (digits.empty() || digits[0] < '0' || digits[0] > '9' || *stop != '\0' || errno != 0)
        return -1;
    *p = nl + 1;
    return 0;
}

int parse_room_status(const char *p, size_t n, room_status *r)
{
    const char *end = p + n;

    r->lines.clear();
    if (n > ROOM_FILE_MAX || keyed_number(&p, end, "pid", &r->pid) != 0 ||
        keyed_number(&p, end, "question", &r->question) != 0 || keyed_number(&p, end, "asked", &r->asked) != 0 ||
        keyed_number(&p, end, "right", &r->right) != 0)
        return -1;
    const char *nl = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
    // The line feed must be the last byte: nothing may follow the list.
    if (nl == nullptr || nl + 1 != end || (size_t)(nl - p) < 5 || memcmp(p, "lines", 5) != 0)
        return -1;
    std::string rest(p + 5, nl);
    // For " 0 3", the first pass stores 0 and moves at to 2, the second stores 3 and ends at 4.
    for (size_t at = 0; at < rest.size();) {
        if (rest[at] != ' ' || at + 1 >= rest.size() || rest[at + 1] < '0' || rest[at + 1] > '9')
            return -1;
        char *stop;
        long l = strtol(rest.c_str() + at + 1, &stop, 10);
        if (l >= LINE_MAX_NUMBER)
            return -1;
        r->lines.push_back((int)l);
        at = (size_t)(stop - rest.c_str());
    }
    return r->pid > 0 ? 0 : -1;
}
