/*
 * web_http.cpp - the page's files, served from memory.
 */
#include "transport/web_http.h"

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

/* The page, its script and style, and the terminal's files from npm. */
struct page_file {
    const char *uri, *path, *mime;
};
static const page_file page_files[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript"},
    {"/page.css", "page.css", "text/css"},
    {"/xterm.js", "node_modules/@xterm/xterm/lib/xterm.js", "text/javascript"},
    {"/xterm.css", "node_modules/@xterm/xterm/css/xterm.css", "text/css"},
    {"/addon-fit.js", "node_modules/@xterm/addon-fit/lib/addon-fit.js", "text/javascript"},
};
constexpr size_t NPAGE_FILES = sizeof page_files / sizeof page_files[0];

/* The page files, read once at start while the gateway may still read
 * them: it serves them from memory after it has given up root. */
static std::string page_text[NPAGE_FILES];
static int page_read[NPAGE_FILES];

void http_load_pages(const std::string &root, void (*log)(const char *fmt, ...))
{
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

int http_answer(struct lws *wsi, http_reply *r, const char *uri, const std::string &host, int tls)
{
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr) ||
               lws_http_transaction_completed(wsi);
    size_t i = 0;
    while (i < NPAGE_FILES && strcmp(page_files[i].uri, uri) != 0)
        i++;
    if (i == NPAGE_FILES || !page_read[i])
        return lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr) || lws_http_transaction_completed(wsi);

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
    const std::string &body = page_text[i];
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, page_files[i].mime, body.size(), &p, end) ||
        add_header(wsi, "content-security-policy:", csp, &p, end) ||
        add_header(wsi, "x-content-type-options:", "nosniff", &p, end) ||
        add_header(wsi, "referrer-policy:", "no-referrer", &p, end) ||
        add_header(wsi, "cache-control:", "no-cache", &p, end) ||
        (tls && add_header(wsi, "strict-transport-security:", "max-age=31536000", &p, end)) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    r->body = &body;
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
    r->body = nullptr;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}
