/*
 * web_browsers.h - what the web gateway knows of each browser connection
 * until lws lets it go: the address the guard counts it under and, for a
 * listed proxy's connection, the browser the proxy names in its request.
 * It runs in the gateway process.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_BROWSERS_H
#define HOST_TRANSPORT_WEB_BROWSERS_H

#include <libwebsockets.h>
#include <string>

/* A request header lws knows by name, or "" (absent, or over 1 KiB). */
std::string request_header(struct lws *wsi, enum lws_token_indexes h);

/* A connection accepted from addr: counted under addr (the guard took it
 * already), or, when proxied (addr is a listed proxy), under the browser
 * its first request names. */
void browser_add(struct lws *wsi, const std::string &addr, int proxied);
/* lws lets a connection go: it is no longer counted. */
void browser_forget(struct lws *wsi);

/* A listed proxy's request names its browser by X-Forwarded-For: the
 * connection is counted under the browser's address from now on (a proxy
 * may carry several browsers' requests on one connection, one after the
 * other), and X-Forwarded-Proto says whether it came over https. Returns
 * 0, after logging why, when the request may not be served; 1 for every
 * other connection. */
int browser_name(struct lws *wsi);

/* The browser's address and the peer for the log: the socket's own, or
 * for a listed proxy's connection the browser it has named, with the
 * proxy beside it. */
std::string browser_peer(struct lws *wsi, std::string *addr);
/* Whether a listed proxy says the browser came to it over https. */
int browser_https(struct lws *wsi);

#endif
