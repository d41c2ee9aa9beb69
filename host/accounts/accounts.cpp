/*
 * accounts.cpp - the callers' accounts, kept in the file "accounts" of the
 * state directory: one account a line, its fields separated by tabs,
 *
 *   name  hash  created  last-login  width  ansi  linefeed  pagelen  hotkeys  [board]
 *
 * (times in Unix seconds; width 0 for the terminal's; ansi auto, on or off;
 * linefeed y or n; pagelen off, screen or a number of lines; hotkeys y or
 * n, missing on a line written before there was the setting; board, only
 * on the account of another system's caller, that system's tag, which the
 * name ends in after an '@'). A first line
 * that begins with '#' is a comment; any other line is an account, since a
 * user name may begin with '#' too. The file is only ever replaced whole: a new
 * one is written beside it, synced and renamed over it, so a crash leaves
 * either the old file or the new one.
 */
#include "accounts/accounts.h"

#include "accounts/names.h"
#include "accounts/ssh_keys.h"
#include "accounts/state_file.h"
#include "base/log.h"
#include "base/ownership.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <vector>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char NO_PASSWORD[] = "!";

static const char FILE_NAME[] = "accounts";
static const char HEADER[] = "# vantord accounts: name, password hash, created, last login, width, ansi, "
                             "line feeds, page length, hot keys, and another system's tag for its callers; "
                             "tab-separated\n";

/* A file larger than this is not an accounts file we wrote. */
constexpr off_t FILE_MAX = 64 * 1024 * 1024;
constexpr int FIELDS = 9;
/* A line written before hot keys were a setting. */
constexpr int OLD_FIELDS = 8;
/* The account of another system's caller. */
constexpr int BOARD_FIELDS = 10;
constexpr size_t HASH_MAX = 383;

struct stored {
    account acct;
    std::string hash;
};

static std::map<std::string, stored, name_less> store;
static int dir_fd = -1;
static std::string dir_name;
static int crash_before_rename;

account account_new(const std::string &name)
{
    return account{name, 0, 0, 0, ANSI_AUTO, 'y', PAGE_SCREEN, 1, ""};
}

/* A whole decimal number in lo..hi. Returns 0, or -1. */
static int parse_number(const std::string &s, int64_t lo, int64_t hi, int64_t *out)
{
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int64_t v = strtoll(s.c_str(), nullptr, 10);
    if (v < lo || v > hi)
        return -1;
    *out = v;
    return 0;
}

static int hash_looks_right(const std::string &h)
{
    if (h == NO_PASSWORD)
        return 1;
    return h.size() > 1 && h.size() <= HASH_MAX && h[0] == '$' &&
           h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./$") ==
               std::string::npos;
}

/* One line of the file into r. Returns null, or what is wrong with it. */
static const char *parse_line(const std::string &text, stored *r)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find('\t', start);
        f.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    if (f.size() != FIELDS && f.size() != OLD_FIELDS && f.size() != BOARD_FIELDS)
        return "it does not have 9 fields (or 8, as older files have)";
    if (name_problem(f[0]) != nullptr)
        return "the user name is not valid";
    if (!hash_looks_right(f[1]))
        return "the password hash is not valid";
    account &a = r->acct;
    a.name = f[0];
    int64_t width;
    if (parse_number(f[2], 0, INT64_MAX, &a.created) != 0 || parse_number(f[3], 0, INT64_MAX, &a.last_login) != 0)
        return "a time is not valid";
    if (parse_number(f[4], 0, WIDTH_MAX, &width) != 0 || (width != 0 && width < WIDTH_MIN))
        return "the width is not valid";
    a.width = static_cast<int>(width);
    if (f[5] == "auto")
        a.ansi = ANSI_AUTO;
    else if (f[5] == "on")
        a.ansi = ANSI_ON;
    else if (f[5] == "off")
        a.ansi = ANSI_OFF;
    else
        return "the ANSI setting is not valid";
    if (f[6] != "y" && f[6] != "n")
        return "the line feed setting is not valid";
    a.linefeed = f[6][0];
    int64_t pl;
    if (f[7] == "off")
        a.pagelen = PAGE_OFF;
    else if (f[7] == "screen")
        a.pagelen = PAGE_SCREEN;
    else if (parse_number(f[7], PAGE_MIN, PAGE_MAX, &pl) == 0)
        a.pagelen = static_cast<int>(pl);
    else
        return "the page length is not valid";
    a.hotkeys = 1;
    if (f.size() >= FIELDS && f[8] != "y" && f[8] != "n")
        return "the hot keys setting is not valid";
    if (f.size() >= FIELDS)
        a.hotkeys = f[8] == "y";
    a.board.clear();
    if (f.size() == BOARD_FIELDS) {
        if (!name_of_board(a.name, f[9]) || f[1] != NO_PASSWORD)
            return "the system's tag is not valid, or the account has a password";
        a.board = f[9];
    }
    r->hash = f[1];
    return nullptr;
}

static std::string format_line(const stored &r)
{
    static const char *const ansi[] = {"auto", "on", "off"};
    const account &a = r.acct;
    std::string pl = a.pagelen == PAGE_OFF      ? "off"
                     : a.pagelen == PAGE_SCREEN ? "screen"
                                                : std::to_string(a.pagelen);
    return a.name + '\t' + r.hash + '\t' + std::to_string(a.created) + '\t' + std::to_string(a.last_login) + '\t' +
           std::to_string(a.width) + '\t' + ansi[a.ansi] + '\t' + a.linefeed + '\t' + pl + '\t' +
           (a.hotkeys ? 'y' : 'n') + (a.board.empty() ? "" : '\t' + a.board) + '\n';
}

/* Put the header and every account into fp. */
static int write_accounts(FILE *fp, void *)
{
    fputs(HEADER, fp);
    for (const auto &kv : store) {
        std::string line = format_line(kv.second);
        fwrite(line.data(), 1, line.size(), fp);
    }
    return ferror(fp) ? -1 : 0;
}

/* Write every account. Returns 0, or -1 (logged). */
static int rewrite()
{
    return state_file_write(dir_fd, dir_name, FILE_NAME, "accounts", write_accounts, crash_before_rename);
}

/* One line of the file into the store. Returns null, or what is wrong with it. */
static const char *take_line(const std::string &text, void *)
{
    stored r;
    const char *why = parse_line(text, &r);
    if (why == nullptr && store.count(r.acct.name) != 0)
        why = "an earlier line has the same user name";
    if (why == nullptr)
        store[r.acct.name] = r;
    return why;
}

int accounts_open(const std::string &dir, int crash_hook, std::string *why)
{
    dir_name = dir;
    crash_before_rename = crash_hook;
    if (state_dir_check(dir, why) != 0)
        return -1;
    dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd == -1) {
        *why = "cannot open the state directory " + dir + ": " + strerror(errno);
        return -1;
    }
    if (flock(dir_fd, LOCK_EX | LOCK_NB) != 0) {
        *why = "the state directory " + dir + " is in use by another vantord";
        accounts_close();
        return -1;
    }
    store.clear();
    if (state_file_load(dir_fd, dir, FILE_NAME, FILE_MAX, take_line, nullptr, why) != 0) {
        accounts_close();
        return -1;
    }
    log_event(LOG_HOST, "%zu account%s in %s", store.size(), store.size() == 1 ? "" : "s", dir.c_str());
    if (keys_open(dir_fd, dir, why) != 0) {
        accounts_close();
        return -1;
    }
    return 0;
}

void accounts_close()
{
    keys_close();
    if (dir_fd != -1)
        close(dir_fd);
    dir_fd = -1;
    store.clear();
}

size_t accounts_count() { return store.size(); }

const account *account_find(const std::string &name)
{
    auto it = store.find(name);
    return it == store.end() ? nullptr : &it->second.acct;
}

const char *account_hash(const std::string &name)
{
    auto it = store.find(name);
    return it == store.end() ? nullptr : it->second.hash.c_str();
}

int account_create(const account &a, const std::string &hash)
{
    if (store.count(a.name) != 0)
        return 1;
    store[a.name] = stored{a, hash};
    if (rewrite() != 0) {
        store.erase(a.name);
        return -1;
    }
    return 0;
}

int account_save(const account &a)
{
    auto it = store.find(a.name);
    if (it == store.end())
        return -1;
    it->second.acct = a;
    it->second.acct.name = it->first;
    return rewrite();
}
