/*
 * web_guard.cpp - the web gateway's checks before a browser is served.
 */
#include "transport/web_guard.h"

#include "base/netaddr.h"

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <strings.h>

// Decides from a caller's address and request headers whether the gateway serves it. guard_init
// must come first, since the checks read the settings and the bound port it stores. Connections
// are counted per address and per network: guard_take raises both counts and guard_release lowers
// both, so each successful take needs one release with the same address text. The header checks
// change no state, and without a configured origin list the origin check rests on the host check.
static const web_settings *cfg;
static int port;
static std::map<std::string, int> open_from_addr, open_from_net;

void guard_init(const web_settings &s, int bound_port)
{
    // Only the pointer is kept, so the settings object must outlive the checks that use it.
    cfg = &s;
    port = bound_port;
}

// Both limits are tested before either count is raised, so a refusal leaves nothing to release.
// With max_per_ip at 2, the third connection finds a count of 2 and is refused.
int guard_take(const std::string &addr, std::string *why, const char **reason)
{
    std::string net = network_of(addr);
    if (open_from_addr[addr] >= cfg->max_per_ip) {
        *why = std::to_string(cfg->max_per_ip) + " connections from its address already";
        if (reason != nullptr)
            *reason = WEB_REFUSED_ADDRESS;
        return 0;
    }
    if (open_from_net[net] >= cfg->max_per_net) {
        *why = std::to_string(cfg->max_per_net) + " connections from its network " + net + " already";
        if (reason != nullptr)
            *reason = WEB_REFUSED_NETWORK;
        return 0;
    }
    open_from_addr[addr]++;
    open_from_net[net]++;
    return 1;
}

/* One less in a count; a count that reaches 0 is forgotten. */
static void drop_one(std::map<std::string, int> *counts, const std::string &key)
{
    auto it = counts->find(key);
    // A key with no entry is ignored. Erasing at 0 keeps the map from holding every address that
    // has ever called.
    if (it != counts->end() && --it->second <= 0)
        counts->erase(it);
}

void guard_release(const std::string &addr)
{
    drop_one(&open_from_addr, addr);
    drop_one(&open_from_net, network_of(addr));
}

/* Split "name", "name:port", "[v6]" or "[v6]:port"; port is -1 for none.
 * Returns 0 for a header that is none of these. */
static int split_host(const std::string &host, std::string *name, int *p)
{
    *p = -1;
    std::string rest;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos)
            return 0;
        *name = host.substr(1, close - 1);
        rest = host.substr(close + 1);
    } else {
        // "example.org:8080" splits into the name and ":8080". An unbracketed "::1" gives an empty
        // name and the rest "::1", which fails the digit test below.
        size_t colon = host.find(':');
        *name = host.substr(0, colon);
        rest = colon == std::string::npos ? "" : host.substr(colon);
    }
    if (rest.empty())
        return !name->empty();
    // A colon and one to five digits, so std::stoi always gets a number that fits an int.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 || rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return 0;
    *p = std::stoi(rest.substr(1));
    return !name->empty();
}

static int is_numeric(const std::string &name)
{
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

/* The server listens on every address of the machine. */
static int listens_everywhere() { return cfg->addr == "0.0.0.0" || cfg->addr == "::"; }

int guard_host_allowed(const std::string &host)
{
    std::string name;
    int p;
    if (cfg == nullptr || !split_host(host, &name, &p))
        return 0;
    // The configured names come before the port test because they match with any port.
    for (const std::string &n : cfg->names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return 1;
    if (p != -1 && p != port)
        return 0;
    if (strcasecmp(name.c_str(), "localhost") == 0)
        return listens_everywhere() || is_loopback(cfg->addr);
    // Another DNS name is refused here even if it resolves to this machine, which is what stops
    // DNS rebinding.
    if (!is_numeric(name))
        return 0;
    return listens_everywhere() || strcasecmp(name.c_str(), cfg->addr.c_str()) == 0;
}

int guard_origin_allowed(const std::string &origin, const std::string &host, int https)
{
    if (origin.empty())
        return 0;
    // A configured list replaces the comparison with the server's own origin; the Host header then
    // plays no part.
    if (!cfg->origins.empty()) {
        for (const std::string &o : cfg->origins)
            if (strcasecmp(o.c_str(), origin.c_str()) == 0)
                return 1;
        return 0;
    }
    std::string own = std::string(https ? "https://" : "http://") + host;
    return guard_host_allowed(host) && strcasecmp(own.c_str(), origin.c_str()) == 0;
}

/* The 16 bytes of a numeric address, IPv4 as IPv6 (::ffff:a.b.c.d), so
 * that both ways of writing one compare alike. Returns 0 for text that is
 * no numeric address. */
static int address_bytes(const std::string &text, unsigned char out[16])
{
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        memcpy(out, mapped, sizeof mapped);
        memcpy(out + 12, v4, sizeof v4);
        return 1;
    }
    return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

int guard_metrics_allowed(const std::string &addr)
{
    unsigned char from[16], listed[16];
    if (cfg == nullptr || !address_bytes(addr, from))
        return 0;
    // A listed entry that is no numeric address is skipped, and an empty list refuses everyone.
    for (const std::string &a : cfg->metrics_from)
        if (address_bytes(a, listed) && memcmp(from, listed, sizeof from) == 0)
            return 1;
    return 0;
}

int guard_forwarded_for(const std::string &header, std::string *addr)
{
    size_t comma = header.rfind(',');
    std::string last = header.substr(comma == std::string::npos ? 0 : comma + 1);
    size_t first = last.find_first_not_of(" \t");
    if (first == std::string::npos)
        return 0;
    last = last.substr(first, last.find_last_not_of(" \t") - first + 1);
    if (last.size() >= 2 && last.front() == '[' && last.back() == ']')
        last = last.substr(1, last.size() - 2);
    unsigned char bytes[sizeof(struct in6_addr)];
    char text[INET6_ADDRSTRLEN];
    // Parsing and printing again gives one spelling per address: "[0:0::1]" becomes "::1".
    int family = inet_pton(AF_INET, last.c_str(), bytes) == 1 ? AF_INET : AF_INET6;
    if (family == AF_INET6 && inet_pton(AF_INET6, last.c_str(), bytes) != 1)
        return 0;
    *addr = inet_ntop(family, bytes, text, sizeof text);
    return 1;
}
