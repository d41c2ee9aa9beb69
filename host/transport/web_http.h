/*
 * web_http.h - the web gateway's HTTP answers: the page's files, read once
 * when the gateway starts (while it may still read them) and served from
 * memory after it has given up root, each with the page's security
 * headers. It runs in the gateway process.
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
};

/* Read the page's files under root (which ends in '/'); one that cannot be
 * read is logged and answered 404. */
void http_load_pages(const std::string &root, void (*log)(const char *fmt, ...));

/* Answer a request for uri; host is the request's Host header and tls
 * whether it came over TLS. The headers go now, the body as the
 * connection takes it (http_more). Returns what lws's callback returns. */
int http_answer(struct lws *wsi, http_reply *r, const char *uri, const std::string &host, int tls);
/* The connection can take more of the body. */
int http_more(struct lws *wsi, http_reply *r);

#endif
