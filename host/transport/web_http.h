/*
 * web_http.h - the web gateway's HTTP answers: the pages' files, read once
 * when the gateway starts (while it may still read them) and served from
 * memory after it has given up root, each with the pages' security
 * headers; and the answers made of what the host pushes, the room's data
 * (/api/stats) and the metrics (/metrics, for the --metrics-from addresses
 * alone), each served as the host last sent it. It runs in the gateway
 * process.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_HTTP_H
#define HOST_TRANSPORT_WEB_HTTP_H

#include <cstddef>
#include <libwebsockets.h>
#include <string>

/* An answer whose body goes out as the connection takes it. */
struct http_reply {
    const std::string *body; /* null when none is on its way */
    size_t sent;
    std::string *own; /* the reply's own copy of a body the host may replace meanwhile */
};

/* How the gateway logs: a line, and a line about a caller from addr. */
typedef void (*http_log)(const char *fmt, ...);
typedef void (*http_log_from)(const std::string &addr, const char *fmt, ...);

/* Read the pages' files under root (which ends in '/'); one that cannot be
 * read is logged and answered 404. Refused requests are logged through
 * log_from. */
void http_load_pages(const std::string &root, http_log log, http_log_from log_from);

/* Keep what the host sent (GW_STATS or GW_METRICS and its text) to serve. */
void http_keep(char kind, const char *p, size_t n);

/* Answer a request for uri from addr; host is the request's Host header
 * and tls whether it came over TLS. The headers go now, the body as the
 * connection takes it (http_more). Returns what lws's callback returns. */
int http_answer(struct lws *wsi, http_reply *r, const char *uri, const std::string &host, int tls,
                const std::string &addr);
/* The connection can take more of the body. */
int http_more(struct lws *wsi, http_reply *r);
/* The connection has closed: let go of what the reply holds. */
void http_drop(http_reply *r);

#endif
