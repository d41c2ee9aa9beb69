/* The host's RLogin input: a connection's first bytes as a handshake, read
 * as a listed system's caller and made into a name here, and the typing
 * after it with its window-size messages; fed in pieces whose size the
 * first byte chooses, as the socket may cut them. The bytes after the
 * first are also read as a --rlogin-system entry. */
#include "accounts/names.h"
#include "transport/rlogin_proto.h"

#include <cstdint>
#include <sys/socket.h>
#include <cstdlib>
#include <string>
#include <vector>

/* The systems the handshakes are read against, one of each kind. */
static const std::vector<rlogin_system> &listed()
{
    static std::vector<rlogin_system> systems;
    if (systems.empty()) {
        for (const char *spec : {"BRD:127.0.20.1:brd secret", "NAM:127.0.20.0/24:nam secret:order=name-first,menu",
                                 "OPN:[::ffff:127.0.20.1]::max=3"}) {
            rlogin_system s;
            std::string why;
            if (rlogin_system_parse(spec, &s, &why) != 0)
                abort();
            systems.push_back(s);
        }
    }
    return systems;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t step = data[0] % 32 + 1;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    size_t n = size - 1;

    rlogin_system entry;
    std::string why;
    if (rlogin_system_parse(std::string(bytes, n), &entry, &why) == 0 && entry.from.prefix > (entry.from.family == AF_INET ? 32 : 128))
        abort();

    rlogin_parser p{};
    std::string typed;
    rlogin_window win{};
    for (size_t at = 0; at < n; at += step) {
        size_t len = step < n - at ? step : n - at;
        const char *b = bytes + at;
        if (p.phase == RLP_HANDSHAKE) {
            size_t used = rlogin_handshake(&p, b, len);
            if (used > len)
                abort();
            b += used;
            len -= used;
            if (p.phase == RLP_DATA) {
                rlogin_caller who;
                std::string name;
                if (rlogin_identify(listed(), "127.0.20.1", p.fields, &who) == nullptr &&
                    board_caller_name(who.name, who.sys->tag, &name) == nullptr &&
                    (name.size() > NAME_LEN_MAX || !name_of_board(name, who.sys->tag)))
                    abort();
            }
        }
        if (p.phase == RLP_DATA)
            rlogin_data(&p, b, len, &typed, &win);
        if (p.seen > RLOGIN_HANDSHAKE_MAX || p.nheld >= RLOGIN_WINDOW_LEN || typed.size() > n)
            abort();
    }
    return 0;
}
