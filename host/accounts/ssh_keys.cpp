/*
 * ssh_keys.cpp - the accounts' SSH keys, kept in the file "ssh_keys" of the
 * state directory: one key a line, the account's name, a tab, and the key
 * as an authorized_keys line has it (type, base64, comment). A first line
 * that begins with '#' is a comment. The file is only ever replaced whole,
 * as the accounts file is: a crash leaves the old file or the new one.
 */
#include "accounts/ssh_keys.h"

#include "accounts/accounts.h"
#include "accounts/names.h"
#include "accounts/state_file.h"
#include "base/log.h"
#include "base/options.h"

#include <cstdio>
#include <cstring>
#include <map>

const char KEYS_FILE[] = "ssh_keys";
static const char HEADER[] = "# vantord SSH keys: user name, then the key's line as authorized_keys has it; "
                             "tab-separated\n";

static std::map<std::string, std::vector<public_key>, name_less> keys;
static int dir_fd = -1;
static std::string dir_name;

/* Nonzero when the account is there and may log in with a key: not the
 * console's, which logs in nowhere else. */
static int takes_keys(const std::string &name)
{
    const char *hash = account_hash(name);
    return hash != nullptr && strcmp(hash, NO_PASSWORD) != 0;
}

/* Why k cannot be one more key beside held, or an empty string. */
static std::string add_problem(const std::vector<public_key> &held, const public_key &k)
{
    if (held.size() >= KEYS_PER_ACCOUNT) {
        char text[96];
        snprintf(text, sizeof text, "An account has at most %zu keys: remove one first.", KEYS_PER_ACCOUNT);
        return text;
    }
    for (const public_key &h : held)
        if (h.type == k.type && h.blob == k.blob)
            return "That key is already one of the account's.";
    return "";
}

/* One line of the file into the keys. Returns null, or what is wrong with it. */
static const char *take_line(const std::string &text, void *)
{
    size_t tab = text.find('\t');
    if (tab == std::string::npos)
        return "it has no tab after the user name";
    const account *a = account_find(text.substr(0, tab));
    if (a == nullptr || !takes_keys(a->name))
        return "no account of that name takes keys";
    public_key k;
    static std::string refused;
    refused = key_parse(text.substr(tab + 1), &k);
    if (!refused.empty()) {
        refused = "the key is refused: " + refused;
        return refused.c_str();
    }
    std::vector<public_key> &held = keys[a->name];
    if (!add_problem(held, k).empty())
        return "the account has that key already, or all the keys it may";
    held.push_back(k);
    return nullptr;
}

/* Put the header and every key into fp. */
static int write_keys(FILE *fp, void *)
{
    fputs(HEADER, fp);
    for (const auto &kv : keys) {
        for (const public_key &k : kv.second) {
            std::string line = kv.first + '\t' + key_line(k) + '\n';
            fwrite(line.data(), 1, line.size(), fp);
        }
    }
    return ferror(fp) ? -1 : 0;
}

/* Write every key. Returns 0, or -1 (logged). */
static int rewrite()
{
    return state_file_write(dir_fd, dir_name, KEYS_FILE, "SSH keys", write_keys, options().crash_before_keys_rename);
}

int keys_open(int fd, const std::string &dir, std::string *why)
{
    keys.clear();
    dir_fd = fd;
    dir_name = dir;
    /* The longest file the accounts can have: every one with all its keys. */
    off_t max = static_cast<off_t>((accounts_count() * KEYS_PER_ACCOUNT + 1) * (NAME_LEN_MAX + 1 + KEY_LINE_MAX + 1) +
                                   sizeof HEADER);
    if (state_file_load(dir_fd, dir, KEYS_FILE, max, take_line, nullptr, why) != 0) {
        keys_close();
        return -1;
    }
    size_t n = 0;
    for (const auto &kv : keys)
        n += kv.second.size();
    log_event(LOG_HOST, "%zu SSH key%s of %zu account%s", n, n == 1 ? "" : "s", keys.size(),
              keys.size() == 1 ? "" : "s");
    return 0;
}

void keys_close()
{
    keys.clear();
    dir_fd = -1;
}

std::vector<public_key> keys_of(const std::string &name)
{
    auto it = keys.find(name);
    return it == keys.end() ? std::vector<public_key>() : it->second;
}

std::string keys_add(const std::string &name, const public_key &k)
{
    const account *a = account_find(name);
    if (a == nullptr || !takes_keys(a->name))
        return "This account logs in at the console only, and takes no keys.";
    std::vector<public_key> &held = keys[a->name];
    std::string problem = add_problem(held, k);
    if (!problem.empty())
        return problem;
    held.push_back(k);
    if (rewrite() != 0) {
        held.pop_back();
        return "The key could not be saved; please try again later.";
    }
    return "";
}

int keys_remove(const std::string &name, size_t index, public_key *gone)
{
    auto it = keys.find(name);
    if (it == keys.end() || index >= it->second.size())
        return -1;
    std::vector<public_key> &held = it->second;
    *gone = held[index];
    held.erase(held.begin() + static_cast<long>(index));
    if (rewrite() != 0) {
        held.insert(held.begin() + static_cast<long>(index), *gone);
        return -1;
    }
    return 0;
}

const public_key *keys_match(const std::string &name, const std::string &type, const std::string &base64)
{
    auto it = keys.find(name);
    std::string blob;
    if (it == keys.end() || base64_decode(base64, &blob) != 0)
        return nullptr;
    for (const public_key &k : it->second)
        if (k.type == type && k.blob == blob)
            return &k;
    return nullptr;
}
