/*
 * web_http.cpp - the pages' files and the host's data, served from memory.
 */
#include "transport/web_http.h"

#include "transport/web_gateway.h"
#include "transport/web_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* A page file is sent in pieces of this size. */
constexpr size_t HTTP_CHUNK = 16 * 1024;
/* The largest page file read at start (xterm.js is some 300 KB). */
constexpr size_t PAGE_FILE_MAX = 4u << 20;

/* A Host header that may stand in the page's policy: a name or an address
 * and a port, nothing else. */
static int plain_host(const std::string &h)
{
    if (h.empty() || h.size() > 255)
        return 0;
    for (char ch : h)
        if (!isalnum(static_cast<unsigned char>(ch)) && strchr(".-:[]", ch) == nullptr)
            return 0;
    return 1;
}

/* The pages, their scripts and styles, and the terminal's files from npm. */
struct page_file {
    const char *uri, *path, *mime;
};
static const page_file page_files[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript"},
    {"/page.css", "page.css", "text/css"},
    {"/stats", "stats.html", "text/html; charset=utf-8"},
    {"/stats.js", "stats.js", "text/javascript"},
    {"/stats.css", "stats.css", "text/css"},
    {"/xterm.js", "node_modules/@xterm/xterm/lib/xterm.js", "text/javascript"},
    {"/xterm.css", "node_modules/@xterm/xterm/css/xterm.css", "text/css"},
    {"/addon-fit.js", "node_modules/@xterm/addon-fit/lib/addon-fit.js", "text/javascript"},
};
constexpr size_t NPAGE_FILES = sizeof page_files / sizeof page_files[0];

/* The page files, read once at start while the gateway may still read
 * them: it serves them from memory after it has given up root. */
static std::string page_text[NPAGE_FILES];
static int page_read[NPAGE_FILES];

/* What the host sent last: the room's data, and the metrics. */
static std::string stats_text, metrics_text;
static const char STATS_URI[] = "/api/stats", METRICS_URI[] = "/metrics";

static http_log_from refusal_log;

void http_keep(char kind, const char *p, size_t n)
{
    if (kind == GW_STATS)
        stats_text.assign(p, n);
    else if (kind == GW_METRICS)
        metrics_text.assign(p, n);
}

void http_load_pages(const std::string &root, http_log log, http_log_from log_from)
{
    refusal_log = log_from;
    for (size_t i = 0; i < NPAGE_FILES; i++) {
        std::string path = root + page_files[i].path;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        ssize_t n = 0;
        while (fd != -1 && page_text[i].size() <= PAGE_FILE_MAX && (n = read(fd, buf, sizeof buf)) > 0)
            page_text[i].append(buf, static_cast<size_t>(n));
        page_read[i] = fd != -1 && n == 0;
        if (!page_read[i]) {
            log("web: the page file %s cannot be read: %s", path.c_str(),
                fd == -1 || n < 0 ? strerror(errno) : "it is too large");
            page_text[i].clear();
        }
        if (fd != -1)
            close(fd);
    }
}

static int add_header(struct lws *wsi, const char *name, const std::string &value, unsigned char **p,
                      unsigned char *end)
{
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char *>(name),
                                       reinterpret_cast<const unsigned char *>(value.data()),
                                       static_cast<int>(value.size()), p, end);
}

/* Answer with a status alone. */
static int http_status(struct lws *wsi, unsigned int status)
{
    return lws_return_http_status(wsi, status, nullptr) || lws_http_transaction_completed(wsi);
}

/* The body and type of an answer made of the host's data, or null with
 * *status set when there is none to give. The reply gets a copy of its
 * own, since the host may send a new one while it goes out. */
static const std::string *host_data(http_reply *r, const char *uri, const std::string &addr, const char **mime,
                                    unsigned int *status)
{
    int metrics = strcmp(uri, METRICS_URI) == 0;
    if (metrics && !guard_metrics_allowed(addr)) {
        refusal_log(addr, "web request for %s from %s refused: not a --metrics-from address", METRICS_URI,
                    addr.c_str());
        *status = HTTP_STATUS_FORBIDDEN;
        return nullptr;
    }
    const std::string &text = metrics ? metrics_text : stats_text;
    if (text.empty()) {
        *status = HTTP_STATUS_SERVICE_UNAVAILABLE;
        return nullptr;
    }
    *mime = metrics ? "text/plain; version=0.0.4; charset=utf-8" : "application/json";
    r->own = new std::string(text);
    return r->own;
}

int http_answer(struct lws *wsi, http_reply *r, const char *uri, const std::string &host, int tls,
                const std::string &addr)
{
    http_drop(r);
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
    const std::string *body;
    const char *mime;
    if (strcmp(uri, STATS_URI) == 0 || strcmp(uri, METRICS_URI) == 0) {
        unsigned int status;
        body = host_data(r, uri, addr, &mime, &status);
        if (body == nullptr)
            return http_status(wsi, status);
    } else {
        size_t i = 0;
        while (i < NPAGE_FILES && strcmp(page_files[i].uri, uri) != 0)
            i++;
        if (i == NPAGE_FILES || !page_read[i])
            return http_status(wsi, HTTP_STATUS_NOT_FOUND);
        body = &page_text[i];
        mime = page_files[i].mime;
    }

    /* Scripts and connections only to this server; xterm.js sets inline
     * styles, so those are allowed. */
    std::string connect = "'self'";
    if (plain_host(host))
        connect += std::string(tls ? " wss://" : " ws://") + host;
    std::string csp = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
                      "connect-src " +
                      connect + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    unsigned char buf[LWS_PRE + 2048];
    unsigned char *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf;
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, mime, body->size(), &p, end) ||
        add_header(wsi, "content-security-policy:", csp, &p, end) ||
        add_header(wsi, "x-content-type-options:", "nosniff", &p, end) ||
        add_header(wsi, "referrer-policy:", "no-referrer", &p, end) ||
        add_header(wsi, "cache-control:", "no-cache", &p, end) ||
        (tls && add_header(wsi, "strict-transport-security:", "max-age=31536000", &p, end)) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    r->body = body;
    r->sent = 0;
    lws_callback_on_writable(wsi);
    return 0;
}

/* The next piece of an HTTP answer's body; the last one completes it. */
int http_more(struct lws *wsi, http_reply *r)
{
    if (r->body == nullptr)
        return 0;
    size_t n = std::min(r->body->size() - r->sent, HTTP_CHUNK);
    int last = r->sent + n == r->body->size();
    std::string piece(LWS_PRE, '\0');
    piece.append(*r->body, r->sent, n);
    if (lws_write(wsi, reinterpret_cast<unsigned char *>(&piece[LWS_PRE]), n,
                  last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) < static_cast<int>(n))
        return -1;
    r->sent += n;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    http_drop(r);
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

void http_drop(http_reply *r)
{
    r->body = nullptr;
    delete r->own;
    r->own = nullptr;
}
