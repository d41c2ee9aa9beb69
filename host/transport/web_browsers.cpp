/*
 * web_browsers.cpp - the gateway's record of its browser connections.
 */
#include "transport/web_browsers.h"

#include "transport/web_gateway.h"
#include "transport/web_gateway_io.h"
#include "transport/web_guard.h"

#include <cstring>
#include <map>
#include <strings.h>

// Keeps one entry per connection, keyed by its lws handle, so that an address counted by the guard
// can be given back later. A direct connection enters with its address already taken. A listed
// proxy's enters with none: browser_name takes one when a request names a browser, and swaps it
// when a later request names another. browser_forget, run as lws destroys the connection, releases
// whatever address is held then.
struct browser_conn {
    std::string addr;  /* the address the guard counts it under; empty while none is */
    std::string proxy; /* a listed proxy's connection: the proxy's address */
    int https;         /* that proxy says its browser came over https */
};
static std::map<struct lws *, browser_conn> browsers;

std::string request_header(struct lws *wsi, enum lws_token_indexes h)
{
    int n = lws_hdr_total_length(wsi, h);
    if (n <= 0 || n > 1024)
        return "";
    // One byte more than the value, for the NUL that lws writes; the resize below drops it.
    std::string v(static_cast<size_t>(n) + 1, '\0');
    if (lws_hdr_copy(wsi, &v[0], n + 1, h) < 0)
        return "";
    v.resize(static_cast<size_t>(n));
    return v;
}

/* A header lws does not know by name ("x-forwarded-proto:"), or "". */
static std::string custom_header(struct lws *wsi, const char *name)
{
    int nlen = static_cast<int>(strlen(name));
    int n = lws_hdr_custom_length(wsi, name, nlen);
    // A value over 64 bytes counts as absent, so browser_name then records the connection as not
    // https.
    if (n <= 0 || n > 64)
        return "";
    std::string v(static_cast<size_t>(n) + 1, '\0');
    if (lws_hdr_custom_copy(wsi, &v[0], n + 1, name, nlen) < 0)
        return "";
    v.resize(static_cast<size_t>(n));
    return v;
}

void browser_add(struct lws *wsi, const std::string &addr, int proxied)
{
    browsers[wsi] = proxied ? browser_conn{"", addr, 0} : browser_conn{addr, "", 0};
}

void browser_forget(struct lws *wsi)
{
    auto it = browsers.find(wsi);
    if (it == browsers.end())
        return;
    if (!it->second.addr.empty())
        guard_release(it->second.addr);
    browsers.erase(it);
}

int browser_name(struct lws *wsi)
{
    auto it = browsers.find(wsi);
    if (it == browsers.end() || it->second.proxy.empty())
        return 1;
    browser_conn &b = it->second;
    std::string addr, why;
    if (!guard_forwarded_for(request_header(wsi, WSI_TOKEN_X_FORWARDED_FOR), &addr)) {
        gw_log_from(b.proxy, "web request from proxy %s refused: no X-Forwarded-For that names the browser",
                    b.proxy.c_str());
        return 0;
    }
    b.https = strcasecmp(custom_header(wsi, "x-forwarded-proto:").c_str(), "https") == 0;
    // A further request from the same browser must not take a second count, since browser_forget
    // releases only one.
    if (addr == b.addr)
        return 1;
    if (!b.addr.empty())
        guard_release(b.addr);
    // Cleared before guard_take can refuse: were the released address still here, browser_forget
    // would release it a second time.
    b.addr.clear();
    const char *reason = WEB_REFUSED_ADDRESS;
    if (!guard_take(addr, &why, &reason)) {
        gw_log_from(addr, "web connection from %s (via proxy %s) refused: %s", addr.c_str(), b.proxy.c_str(),
                    why.c_str());
        send_control(GW_REFUSED, reason);
        return 0;
    }
    b.addr = addr;
    return 1;
}

std::string browser_peer(struct lws *wsi, std::string *addr)
{
    std::string peer = peer_of(wsi, addr);
    auto it = browsers.find(wsi);
    // A proxy's connection that has named no browser yet is reported under the socket's own
    // address.
    if (it == browsers.end() || it->second.proxy.empty() || it->second.addr.empty())
        return peer;
    *addr = it->second.addr;
    return it->second.addr + " via " + peer;
}

int browser_https(struct lws *wsi)
{
    auto it = browsers.find(wsi);
    return it != browsers.end() && it->second.https;
}
