/*
 * names.cpp - the rules for user names.
 */
#include "accounts/names.h"

#include <strings.h>

const char SYSOP_NAME[] = "Sysop";

static const char *const RESERVED[] = {"NEW", "SYSOP", "GUEST", "ALL"};

int same_name(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool name_less::operator()(const std::string &a, const std::string &b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

const char *name_problem(const std::string &name)
{
    if (name.size() < NAME_LEN_MIN)
        return "A user name has at least 2 characters.";
    if (name.size() > NAME_LEN_MAX)
        return "A user name has at most 30 characters.";
    if (name.front() == ' ' || name.back() == ' ')
        return "A user name does not begin or end with a space.";
    for (char ch : name)
        if (ch < 32 || ch > 126)
            return "A user name is made of printable characters.";
    return nullptr;
}

int name_reserved_word(const std::string &name)
{
    for (const char *r : RESERVED)
        if (strcasecmp(name.c_str(), r) == 0)
            return 1;
    return 0;
}
