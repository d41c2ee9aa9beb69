/* Random bytes and escape-heavy texts through wrap and transmit at every
 * width a caller may have. Built with the sanitizers too, where a write past
 * a piece's room or past stagebuf is reported. */
#include "bbs.h"

#include <cstring>
#include <random>

static const int SEED = 20240611;

/* A text of len bytes, none of them NUL: 0 random bytes, 1 pieces of escape
 * sequences, line ends and graphics marks, 2 words with colour now and then. */
static std::string random_text(std::mt19937 &rng, int len, int kind)
{
    static const char *const tokens[] = {
        "\e[", "\e[1;33m", "\e[0m", "\e", "[", "1", ";", "m", "A", " ", "  ", "\r", "!|", "\n", "xyz",
    };
    std::string s;
    while (static_cast<int>(s.size()) < len) {
        switch (kind) {
        case 0:
            s += static_cast<char>(1 + rng() % 255);
            break;
        case 1:
            if (rng() % 50 == 0)
                s += "\e[" + std::string(rng() % 400, '7');
            else
                s += tokens[rng() % (sizeof tokens / sizeof tokens[0])];
            break;
        default:
            if (rng() % 6 == 0)
                s += "\e[1;3" + std::to_string(rng() % 8) + "m";
            s += std::string(1 + rng() % 14, static_cast<char>('a' + rng() % 26));
            s += rng() % 20 == 0 ? "\r" : " ";
            break;
        }
    }
    s.resize(static_cast<size_t>(len));
    return s;
}

/* The bytes that wrapping never drops or adds, in order: everything but
 * spaces and line ends. */
static std::string kept_bytes(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\r' && c != '\n')
            out += c;
    return out;
}

TEST(WrapFuzz, EveryCallAdvancesWithinItsRoom)
{
    std::mt19937 rng(SEED);
    for (int width = 35; width <= 128; width++) {
        for (int kind = 0; kind < 3; kind++) {
            for (int rep = 0; rep < 16; rep++) {
                std::string text = random_text(rng, 1 + static_cast<int>(rng() % 1500), kind);
                int limit = rep % 2 == 0 ? 250 : 1 + static_cast<int>(rng() % 250);
                int keep = rng() % 2, lf = rng() % 2 ? '\n' : 0, parse = rng() % 4 != 0;
                std::string joined;
                const char *p = text.c_str();
                while (*p != 0) {
                    /* Exactly the room wrap may use, so any write past it is caught. */
                    std::vector<char> dst(static_cast<size_t>(limit) + 3);
                    const char *next = p;
                    int n = wrap(p, dst.data(), width, &next, keep, lf, limit, parse);
                    ASSERT_GT(next, p) << "width " << width << " kind " << kind << " rep " << rep;
                    ASSERT_LE(next, text.c_str() + text.size());
                    ASSERT_LE(n, limit + 2);
                    ASSERT_EQ(n, static_cast<int>(strlen(dst.data())));
                    joined.append(dst.data(), static_cast<size_t>(n));
                    p = next;
                }
                if (keep || !parse) {
                    ASSERT_EQ(kept_bytes(joined), kept_bytes(text))
                        << "width " << width << " kind " << kind << " rep " << rep;
                }
            }
        }
    }
}

class TransmitFuzz : public BbsTest {};

TEST_F(TransmitFuzz, BlocksStayWithinTheLimitAndLoseNothing)
{
    std::mt19937 rng(SEED + 1);
    for (int width = 35; width <= 128; width++) {
        for (int run = 0; run < 12; run++) {
            int kind = run % 3;
            int ansi = rng() % 2;
            int pagelen = rng() % 3 == 0 ? static_cast<int>(rng() % 30) : 0;
            host_open_line(1, "Fuzz", width, ansi, rng() % 2 ? 'y' : 'n');
            setnpagelen(1, pagelen);
            std::string text = random_text(rng, 1 + static_cast<int>(rng() % 3000), kind);
            transmit(1, text.c_str());
            std::string joined;
            for (const queued_msg &m : drain_queue(1)) {
                ASSERT_EQ(m.command, CMD_TEXT);
                ASSERT_LE(m.text.size(), static_cast<size_t>(MAX_BLOCK)) << "width " << width;
                ASSERT_TRUE(m.extra == 0 || (m.extra == 1 && pagelen != 0));
                joined += m.text;
            }
            if (ansi) {
                ASSERT_EQ(kept_bytes(joined), kept_bytes(text)) << "width " << width << " kind " << kind;
            }
            ASSERT_EQ(free_bufs(), NUM_BUFS);
            ASSERT_EQ(free_mdbs(), NUM_MDBS);
        }
    }
}
