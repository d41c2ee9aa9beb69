/*
 * qvxt-door-drop.cpp - reading DOOR32.SYS.
 */
#include "qvxt-door.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

static std::string trimmed(const std::string &s)
{
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    // A character that is no blank exists here, so find_last_not_of cannot fail and the length is
    // at least 1.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

/* A whole number, perhaps negative. Returns 0, or -1. */
static int number_of(const std::string &text, long *out)
{
    // The limit of 12 characters keeps the value within a 64-bit long, so strtol needs no overflow
    // check. A minus passes only in front: "-5" is a number, "5-" and "--5" are not.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("-0123456789", 0) != std::string::npos ||
        text.find('-', 1) != std::string::npos || text == "-")
        return -1;
    *out = strtol(text.c_str(), nullptr, 10);
    return 0;
}

/* The file's lines, each without its CR LF or LF and trimmed; a last line
 * with no end counts. A byte-order mark before the first is passed over. */
static std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    // An empty line in the middle is kept, so line numbers hold; a final newline adds none:
    // "a\n\nb\n" gives "a", "" and "b".
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(trimmed(line));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// Fills info as it goes and leaves it so on failure: describe() uses comm and handle even then, to
// tell the caller why there is no visit.
int door32_parse(const std::string &text, door32_info *info, std::string *why)
{
    *info = door32_info{};
    std::vector<std::string> lines = lines_of(text);
    long comm;
    if (lines.empty() || number_of(lines[0], &comm) != 0 || comm < COMM_LOCAL || comm > COMM_TELNET) {
        *why = "line 1 is no comm type (0 local, 1 serial, 2 telnet)";
        return -1;
    }
    info->comm = static_cast<int>(comm);
    if (lines.size() >= 2 && comm == COMM_TELNET && (number_of(lines[1], &info->handle) != 0 || info->handle < 0)) {
        // number_of may have stored a negative number such as -5; -1 stands for no handle.
        info->handle = -1;
        *why = "line 2 is no socket handle";
        return -1;
    }
    // The fixed indexes below, up to lines[10], rely on this check.
    if (lines.size() < static_cast<size_t>(DOOR32_LINES)) {
        *why = "it has " + std::to_string(lines.size()) + " lines where DOOR32.SYS has " +
               std::to_string(DOOR32_LINES);
        return -1;
    }
    info->bbs = lines[3];
    info->name = !lines[6].empty() ? lines[6] : lines[5];
    if (info->name.empty()) {
        *why = "lines 6 and 7 name no caller";
        return -1;
    }
    long left;
    if (number_of(lines[8], &left) != 0) {
        *why = "line 9 is no number of minutes";
        return -1;
    }
    if (left <= 0) {
        *why = "line 9 leaves the caller no time";
        return -1;
    }
    // 90 minutes become 5400 seconds; a number above DOOR32_MINUTES_MAX is stored unmultiplied.
    info->seconds = left > DOOR32_MINUTES_MAX ? left : static_cast<int64_t>(left) * 60;
    info->ansi = lines[9] != "0";
    info->node = lines[10];
    return 0;
}

int door32_read(const std::string &path, door32_info *info, std::string *why)
{
    *info = door32_info{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        *why = std::string("cannot read it: ") + strerror(errno);
        return -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // The size is tested before each read, so text outgrows the limit by at most one buffer.
    while (text.size() <= DOOR32_FILE_MAX && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::string("cannot read it: ") + strerror(errno);
            close(fd);
            return -1;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (text.size() > DOOR32_FILE_MAX) {
        *why = "it is larger than " + std::to_string(DOOR32_FILE_MAX / 1024) + " KiB, which no DOOR32.SYS is";
        return -1;
    }
    return door32_parse(text, info, why);
}
