/*
 * names.cpp - the rules for user names.
 */
#include "accounts/names.h"

#include "base/options.h"
#include "terminal/utf8.h"
#include "transport/transport.h"

#include <cstdint>
#include <strings.h>

// Decides which user names are well formed and which are set apart. name_problem judges length and
// characters; tag_in recognises the NAME@TAG form, on which name_reserved_word and name_of_board
// rest. board_caller_name builds such a name for a caller from another system and puts the result
// through name_problem before handing it out.
const char SYSOP_NAME[] = "Sysop";

static const char *const RESERVED[] = {"NEW", "SYSOP", "GUEST", "ALL"};

int same_name(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Agrees with same_name: names that differ only in case are equal here, so a map ordered by this
// holds one entry for "Bob" and "BOB".
bool name_less::operator()(const std::string &a, const std::string &b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

/* Characters that show nothing, or show as a space that is not one:
 * format characters and the other spaces. A name holding one could pass
 * for another name. */
static int invisible(int32_t cp)
{
    // Both ends of a pair are included: 0x200b is caught by 0x2000 to 0x200f, and a lone character
    // is written with equal ends.
    static const int32_t ranges[][2] = {
        {0x00a0, 0x00a0},   {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
        {0x070f, 0x070f},   {0x08e2, 0x08e2},   {0x1680, 0x1680},   {0x180e, 0x180e},   {0x2000, 0x200f},
        {0x2028, 0x202f},   {0x205f, 0x2064},   {0x2066, 0x206f},   {0x3000, 0x3000},   {0xfeff, 0xfeff},
        {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
        {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
    };
    for (const auto &r : ranges)
        if (cp >= r[0] && cp <= r[1])
            return 1;
    return 0;
}

const char *name_problem(const std::string &name)
{
    // These are static because the function returns pointers into them.
    static const std::string too_short = "A user name has at least " + std::to_string(NAME_LEN_MIN) + " characters.";
    static const std::string too_long = "A user name has at most " + std::to_string(NAME_LEN_MAX) + " characters.";
    static const std::string too_wide = "A user name takes at most " + std::to_string(NAME_LEN_MAX) +
                                        " bytes, and letters beyond A to Z take two or more.";
    if (!utf8_valid(name))
        return "A user name is made of printable characters.";
    if (utf8_chars(name) < NAME_LEN_MIN)
        return too_short.c_str();
    if (utf8_chars(name) > NAME_LEN_MAX)
        return too_long.c_str();
    // Bytes are limited apart from characters: NAME_LEN_MAX characters with one two-byte letter
    // among them pass the test above but are one byte too long here.
    if (name.size() > NAME_LEN_MAX)
        return too_wide.c_str();
    if (name.front() == ' ' || name.back() == ' ')
        return "A user name does not begin or end with a space.";
    for (size_t at = 0; at < name.size();) {
        int32_t cp = utf8_next(name, &at);
        if (cp < 32 || cp == 127 || (cp >= 0x80 && cp < 0xa0))
            return "A user name is made of printable characters.";
        if (invisible(cp))
            return "A user name has no invisible characters and no spaces but plain ones.";
    }
    return nullptr;
}

/* The tag in a name of the form NAME@TAG, or "" for a name of another form. */
static std::string tag_in(const std::string &name)
{
    // The last '@' splits the name, so "a@b@TAG" gives TAG; one at position 0 has no name before
    // it and does not count.
    size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0 || board_tag_problem(name.substr(at + 1)) != nullptr)
        return "";
    return name.substr(at + 1);
}

int name_reserved_word(const std::string &name)
{
    for (const char *r : RESERVED)
        if (strcasecmp(name.c_str(), r) == 0)
            return 1;
    // Any name ending in a well-formed tag is reserved as well, whichever system the tag belongs
    // to.
    return !tag_in(name).empty();
}

int name_of_board(const std::string &name, const std::string &tag)
{
    std::string in = tag_in(name);
    return !in.empty() && strcasecmp(in.c_str(), tag.c_str()) == 0;
}

const char *board_caller_name(const std::string &name, const std::string &tag, std::string *full)
{
    if (const char *problem = board_tag_problem(tag))
        return problem;
    size_t first = name.find_first_not_of(' ');
    std::string own = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (own.empty())
        return "A caller from another system needs a name.";
    // Otherwise the caller's own part could bring in a second '@' ahead of the one added below.
    if (own.find('@') != std::string::npos)
        return "A name from another system has no '@'.";
    std::string suffix = "@" + tag;
    /* Cut whole characters off the end until the name and the tag fit. */
    while (own.size() + suffix.size() > NAME_LEN_MAX)
        own.erase(utf8_last_start(own));
    // Cutting "Al Bert" down to "Al " leaves a space before the '@', where name_problem, which
    // looks only at the two ends, would let it through.
    while (!own.empty() && own.back() == ' ')
        own.pop_back();
    if (own.empty())
        return "A caller from another system needs a name.";
    // The tag counts towards the lengths checked here, and *full is left untouched when the name
    // is refused.
    if (const char *problem = name_problem(own + suffix))
        return problem;
    *full = own + suffix;
    return nullptr;
}

int name_kept_back(const std::string &name)
{
    for (const std::string &r : options().reserve)
        if (same_name(name, r))
            return 1;
    return 0;
}
