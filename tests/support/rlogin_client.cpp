/*
 * rlogin_client.cpp - the tests' RLogin client.
 */
#include "rlogin_client.h"

#include "clock.h"

#include <poll.h>
#include <sys/socket.h>

// The handshake goes out over the connection inherited from tn_client, with telnet replies
// switched off first. A caller goes through open, accepted and answer_window in that order, as
// rlogin_call chains them, because the single answer byte must be read before the urgent byte that
// follows it. After that the inherited text and cursor serve as they do for a telnet caller.
bool rl_client::open_raw(int port, const std::string &source, const std::string &bytes)
{
    answer = 0;
    if (!connect_from(source, port))
        return false;
    send(bytes);
    return true;
}

bool rl_client::open(int port, const std::string &source, const std::string &first, const std::string &second,
                     const std::string &term)
{
    return open_raw(port, source, std::string(1, '\0') + first + '\0' + second + '\0' + term + '\0');
}

bool rl_client::accepted(int timeout_ms)
{
    /* One byte alone: a read past the urgent byte that follows the NUL
     * would drop that byte. */
    struct pollfd pf = {fd, POLLIN, 0};
    char b;
    if (poll(&pf, 1, timeout_ms) != 1 || recv(fd, &b, 1, 0) != 1)
        return false;
    if (b == '\0')
        return true;
    // This byte is the first of the refusal line, so it joins text before wait_closed reads the
    // rest.
    text += b;
    wait_closed(timeout_ms);
    refusal = text.substr(cursor);
    cursor = text.size();
    return false;
}

bool rl_client::answer_window(int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    for (;;) {
        struct pollfd pf = {fd, POLLPRI, 0};
        long long left = end - ms_now();
        if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0 || (pf.revents & (POLLHUP | POLLERR)))
            return false;
        char b;
        // Another urgent byte does not count as the request: the loop goes on until the deadline.
        if (recv(fd, &b, 1, MSG_OOB) == 1 && static_cast<unsigned char>(b) == 0x80) {
            resize(width, height);
            return true;
        }
    }
}

void rl_client::resize(int new_width, int new_height)
{
    width = new_width;
    height = new_height;
    // Rows come before columns, high byte first, so 80x24 is sent as 0 24 0 80; the pixel sizes
    // stay zero.
    send(std::string{'\xff', '\xff', 's', 's', static_cast<char>(height >> 8), static_cast<char>(height & 255),
                     static_cast<char>(width >> 8), static_cast<char>(width & 255), 0, 0, 0, 0});
}

bool rlogin_call(rl_client &c, int port, const std::string &source, const std::string &first,
                 const std::string &second, const std::string &term)
{
    return c.open(port, source, first, second, term) && c.accepted() && c.answer_window();
}

int rlogin_port_of(vantord_proc &v) { return v.listener_port("RLogin listening on "); }
