/*
 * accounts.cpp - what the host keeps of each caller between visits, by user
 * name. For now it lives as long as the host runs; accounts on disk, with
 * their passwords, replace this store behind the same two calls.
 */
#include "vantord.h"

#include <map>
#include <strings.h>

struct name_less {
    bool operator()(const std::string &a, const std::string &b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
static std::map<std::string, account, name_less> store;

account account_load(const std::string &name)
{
    auto it = store.find(name);
    if (it != store.end())
        return it->second;
    return account{name, 1};
}

void account_save(const account &a) { store[a.name] = a; }
