/*
 * names.h - the rules for user names: which names may be registered, and
 * when two names are the same name.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_NAMES_H
#define HOST_ACCOUNTS_NAMES_H

#include <cstddef>
#include <string>

/* A name has at least NAME_LEN_MIN characters and takes at most
 * NAME_LEN_MAX bytes: the game keeps names of up to 31 bytes. */
constexpr size_t NAME_LEN_MIN = 2;
constexpr size_t NAME_LEN_MAX = 30;

/* User names are one name in any letter case (of the letters A to Z: other
 * letters are compared as they are). */
int same_name(const std::string &a, const std::string &b);
struct name_less {
    bool operator()(const std::string &a, const std::string &b) const;
};

/* The reason a user name is not a valid name, or null when it is fine:
 * well-formed UTF-8 of printable characters, letters of any script, no
 * control or format characters. */
const char *name_problem(const std::string &name);

/* Nonzero for the words nobody can register or log in as (NEW, SYSOP,
 * ...), and for the names of other systems' callers (NAME@TAG): those
 * come in through their systems alone. */
int name_reserved_word(const std::string &name);

/* The name another system's caller is known by here, "name@TAG": the
 * caller's name there (blanks at either end taken off) cut to fit
 * NAME_LEN_MAX, never the tag. Returns null with *full set, or the reason
 * the caller cannot have a name here. */
const char *board_caller_name(const std::string &name, const std::string &tag, std::string *full);

/* Nonzero when name is that of a caller of the system with this tag
 * (NAME@TAG, the tag in any letter case). */
int name_of_board(const std::string &name, const std::string &tag);

/* Nonzero for a name kept back by --reserve: no caller may register it;
 * the sysop makes its account from the operator's tools. */
int name_kept_back(const std::string &name);

/* The name of the console caller, a reserved word. */
extern const char SYSOP_NAME[];

#endif
