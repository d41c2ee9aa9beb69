/* A PROXY header as a listed proxy's connection brings it: the bytes fed
 * as the accept step reads them, proxy_want at a time, in reads whose size
 * the first byte caps, as the socket may cut them. No read may go past the
 * header's end, none past its bound, and a header that is done names a
 * numeric address or none. */
#include "transport/proxy_header.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cap = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    size_t n = size - 1, at = 0;
    proxy_parser p{};
    while (at < n && proxy_want(&p) > 0) {
        size_t want = proxy_want(&p);
        size_t len = want < cap ? want : cap;
        len = len < n - at ? len : n - at;
        size_t before = p.have;
        size_t used = proxy_take(&p, bytes + at, len);
        if (used > len || (used < len && p.phase == PXP_MORE) || p.have != before + used)
            abort();
        at += used;
    }
    if (p.have > PROXY_V2_MAX || (p.version == 1 && p.have > PROXY_V1_MAX))
        abort();
    if (p.phase == PXP_DONE && p.named) {
        unsigned char buf[16];
        if (inet_pton(AF_INET, p.addr.c_str(), buf) != 1 && inet_pton(AF_INET6, p.addr.c_str(), buf) != 1)
            abort();
        if (p.port < 0 || p.port > 65535)
            abort();
    }
    if ((p.phase == PXP_BAD) != (p.why != nullptr) || (p.phase != PXP_MORE && proxy_want(&p) != 0))
        abort();
    return 0;
}
