/* What a local door brings: the first byte picks a hello packet from
 * qvxt-door to the host, or the text of a DOOR32.SYS. A hello that is read
 * keeps its screen and time in bounds and reads back the same once written
 * again; a drop file that is read names a caller, a comm type and time
 * left, and a socket for a telnet caller. */
#include "qvxt-door.h"
#include "transport/doors_proto.h"

#include <cstdint>
#include <cstdlib>

static int same(const door_hello &a, const door_hello &b)
{
    return a.on_socket == b.on_socket && a.name == b.name && a.tag == b.tag && a.door == b.door && a.bbs == b.bbs &&
           a.node == b.node && a.seconds == b.seconds && a.ansi == b.ansi && a.cols == b.cols && a.rows == b.rows;
}

static void hello(const char *p, size_t n)
{
    door_hello h, again;
    std::string why, packet;
    if (door_hello_decode(p, n, &h, &why) != 0) {
        if (why.empty())
            abort();
        return;
    }
    if (h.name.empty() || h.cols < 1 || h.cols > DOOR_SIZE_MAX || h.rows < 1 || h.rows > DOOR_SIZE_MAX ||
        h.seconds < 0)
        abort();
    if (door_hello_encode(h, &packet) == 0 &&
        (door_hello_decode(packet.data(), packet.size(), &again, &why) != 0 || !same(h, again)))
        abort();
}

static void drop_file(const char *p, size_t n)
{
    door32_info info;
    std::string why;
    if (door32_parse(std::string(p, n), &info, &why) != 0) {
        if (why.empty())
            abort();
        return;
    }
    if (info.comm < COMM_LOCAL || info.comm > COMM_TELNET || info.name.empty() || info.seconds <= 0 ||
        (info.comm == COMM_TELNET && info.handle < 0) || info.name.find('\n') != std::string::npos)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *p = reinterpret_cast<const char *>(data) + 1;
    if (data[0] & 1)
        drop_file(p, size - 1);
    else
        hello(p, size - 1);
    return 0;
}
