/*
 * telnet_client.cpp - a telnet client for the tests.
 */
#include "telnet_client.h"

#include "clock.h"
#include "tcp_connect.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Bytes from the host go from pump through take into the decoder, which puts data in text and
// reports commands to hooks that send the replies. The waits call pump and search text from
// cursor, moving it past what they find, so a test consumes the output in order. Both pump and
// send rely on fd being non-blocking; connect_host sets that, and a client that fills fd itself,
// as ssh_client does, must do the same.
tn_client::~tn_client() { close_now(); }

void tn_client::close_now()
{
    if (fd != -1)
        close(fd);
    // With fd at -1 a second call does nothing, so the destructor may follow an explicit close.
    // The text already read stays.
    fd = -1;
}

bool tn_client::connect_to(int port) { return connect_from("", port); }

bool tn_client::connect_from(const std::string &source, int port) { return connect_host(source, "127.0.0.1", port); }

bool tn_client::connect_host(const std::string &source, const std::string &host, int port)
{
    fd = tcp_connect(port, source, host);
    if (fd == -1)
        return false;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return true;
}

void tn_client::send(const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of ending
        // the test by SIGPIPE.
        ssize_t n = on_tty ? write(fd, bytes.data() + off, bytes.size() - off)
                           : ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // When the socket's buffer is full, wait up to 100 ms for room and try the rest again.
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 100);
        } else {
            return;
        }
    }
}

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr unsigned char OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

/* Our answer to one negotiation of the host. */
static std::string reply_to(const tn_client &c, unsigned char verb, unsigned char opt)
{
    std::string r;
    // This test comes first so that refuse also covers the size and the terminal type, which are
    // accepted below.
    if (verb == DO && c.refuse) {
        r = {char(IAC), char(WONT), char(opt)};
    } else if (verb == DO && opt == OPT_NAWS) {
        // The size follows the WILL at once, high bytes first: 80x24 goes as 0 80 0 24.
        r = {char(IAC),
             char(WILL),
             char(OPT_NAWS),
             char(IAC),
             char(SB),
             char(OPT_NAWS),
             char(c.width >> 8),
             char(c.width & 255),
             char(c.height >> 8),
             char(c.height & 255),
             char(IAC),
             char(SE)};
    } else if (verb == DO && opt == OPT_TTYPE) {
        // Only the willingness is sent here; the type itself waits for the host's subnegotiation,
        // answered in take.
        r = {char(IAC), char(WILL), char(OPT_TTYPE)};
    } else if (verb == WILL && (opt == OPT_ECHO || opt == OPT_SGA)) {
        r = {char(IAC), char(DO), char(opt)};
    } else if (verb == DO) {
        r = {char(IAC), char(WONT), char(opt)};
    }
    // The string is empty for WONT, DONT and a WILL of another option, and send then writes
    // nothing.
    return r;
}

void telnet_decoder::feed(const char *p, size_t n, std::string *data)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        // States: 0 data, 1 after IAC, 2 after a verb, 3 inside a subnegotiation, 4 after IAC
        // inside one. The state outlives the call, so a command cut between two reads is still put
        // together.
        switch (state) {
        case 0:
            if (b == IAC)
                state = 1;
            else
                *data += static_cast<char>(b);
            break;
        case 1:
            // A doubled IAC stands for one data byte of 255.
            if (b == IAC) {
                *data += static_cast<char>(b);
                state = 0;
            } else if (b == SB) {
                sub.clear();
                state = 3;
            } else if (b >= WILL && b <= DONT) {
                verb = b;
                state = 2;
            } else {
                // Other commands have no option byte, so they end here and are dropped.
                state = 0;
            }
            break;
        case 2:
            state = 0;
            if (on_negotiation)
                on_negotiation(verb, b);
            break;
        case 3:
            if (b == IAC)
                state = 4;
            else
                sub += static_cast<char>(b);
            break;
        case 4:
            if (b == SE) {
                state = 0;
                if (on_subnegotiation)
                    on_subnegotiation(sub);
            } else {
                // A doubled IAC inside a subnegotiation is likewise kept as one byte.
                sub += static_cast<char>(b);
                state = 3;
            }
            break;
        }
    }
}

void tn_client::take(const char *p, size_t n)
{
    if (!hooked) {
        hooked = true;
        // answer is looked at when a command arrives, so a client may change it after the hooks
        // are set.
        decoder.on_negotiation = [this](unsigned char verb, unsigned char opt) {
            if (answer)
                send(reply_to(*this, verb, opt));
        };
        decoder.on_subnegotiation = [this](const std::string &sb) {
            // A terminal type option followed by 1 is the host's SEND; the reply carries 0, for
            // IS, and then the type.
            if (answer && sb.size() >= 2 && static_cast<unsigned char>(sb[0]) == OPT_TTYPE && sb[1] == 1)
                send(std::string{char(IAC), char(SB), char(OPT_TTYPE), 0} + ttype + std::string{char(IAC), char(SE)});
        };
    }
    raw.append(p, n);
    decoder.feed(p, n, &text);
}

void tn_client::pump(int timeout_ms)
{
    if (fd == -1 || closed)
        return;
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0)
        return;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            take(buf, static_cast<size_t>(n));
            continue;
        }
        // End of file or a real error marks the connection closed; EAGAIN only means that
        // everything so far has been read.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            closed = 1;
        return;
    }
}

bool tn_client::wait_text(const std::string &needle, int timeout_ms) { return wait_first({needle}, timeout_ms) == 0; }

int tn_client::wait_first(const std::vector<std::string> &needles, int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    for (;;) {
        int found = -1;
        size_t first = std::string::npos;
        for (size_t i = 0; i < needles.size(); i++) {
            size_t at = text.find(needles[i], cursor);
            // A needle not found gives npos, the largest size_t, and so never wins. On a tie the
            // lower index stays.
            if (at < first) {
                first = at;
                found = static_cast<int>(i);
            }
        }
        if (found >= 0) {
            cursor = first + needles[static_cast<size_t>(found)].size();
            return found;
        }
        long long left = end - ms_now();
        // This check comes after the search, so text that arrived just before the close is still
        // found.
        if (left <= 0 || closed)
            return -1;
        // Short slices let the text be searched again soon after new bytes come in.
        pump(static_cast<int>(left < 50 ? left : 50));
    }
}

std::string tn_client::text_for(int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    while (ms_now() < end && !closed)
        pump(static_cast<int>(end - ms_now()));
    std::string s = text.substr(cursor);
    cursor = text.size();
    return s;
}

bool tn_client::wait_closed(int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    while (!closed && ms_now() < end)
        pump(50);
    return closed;
}
