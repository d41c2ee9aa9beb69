/*
 * web_guard.h - what the web gateway checks of a browser before it serves
 * it: how many connections its address and its network already have open
 * (so that one address cannot take every descriptor with idle or trickling
 * connections), and whether the Host and Origin headers name this server
 * (so that a page from elsewhere, a DNS-rebinding one included, cannot open
 * a WebSocket to it). Pure: it runs in the gateway and in unit tests.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_GUARD_H
#define HOST_TRANSPORT_WEB_GUARD_H

#include "transport/web_gateway.h"

#include <string>

/* The settings the checks use; call once the listening port is known. */
void guard_init(const web_settings &s, int bound_port);

/* A connection from addr: counted and 1 when it may stay, 0 (nothing
 * counted) when its address or its network has as many open as it may;
 * why then says which, and reason, when given, gets the GW_REFUSED reason. */
int guard_take(const std::string &addr, std::string *why, const char **reason = nullptr);
/* A counted connection from addr has closed. */
void guard_release(const std::string &addr);

/* Whether a Host header names this server: the address it listens on (any
 * numeric address when it listens on every one), localhost when it listens
 * on loopback or on every address, or a --web-name, with no port or the
 * port it listens on (any port for a --web-name, which may stand behind a
 * proxy). */
int guard_host_allowed(const std::string &host);

/* Whether a WebSocket from a page of origin may be opened: one of the
 * --web-origin list when there is one, else the server's own origin as the
 * Host header names it (which must itself be allowed), https:// when the
 * browser came over TLS (the gateway's own, or a listed proxy's). */
int guard_origin_allowed(const std::string &origin, const std::string &host, int https);

/* The browser an X-Forwarded-For header from a listed proxy names: its
 * last entry, which that proxy wrote, a numeric IPv4 or IPv6 address
 * (IPv6 plain or in brackets), put in *addr as the address text is
 * written everywhere else. Returns 0 when the last entry is no such
 * address (or there is none). */
int guard_forwarded_for(const std::string &header, std::string *addr);

/* Whether a request from addr may read /metrics: addr is one of the
 * --metrics-from addresses, compared as addresses (so ::0:1 is ::1), an
 * IPv4 address written as IPv6 (::ffff:127.0.0.1) taken as IPv4. */
int guard_metrics_allowed(const std::string &addr);

#endif
