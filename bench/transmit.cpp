/*
 * bench_transmit - throughput of transmit on a 64 KiB text of words and
 * colour sequences at width 80, with ANSI kept and stripped, against the raw
 * copy of the same bytes through the pools (copy_to_buffers into 510-byte
 * MDBs). Both queue on the same line, which is drained after every chunk so
 * the pools never run dry. Prints MB/s (10^6 bytes of input text a second)
 * and the ratio transmit / copy.
 *
 * It makes a BBS segment of its own: run it in a private IPC namespace
 * (`unshare --ipc`, as `make bench` does).
 */
#include "core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const int TEXT_SIZE = 64 * 1024;
static const int CHUNK_MAX = 4096; /* one transmit call; its blocks fit the pools */
static const int LINE = 1;
static const int WIDTH = 80;
static const int PASSES = 8;  /* passes over the text per timed sample */
static const int ROUNDS = 15; /* samples per mode; the median is reported */
static const double TARGET_RATIO = 0.7;

/* The text as chunks that each end at a carriage return. */
static std::vector<std::string> make_text()
{
    static const char *const colours[] = {"\e[1;33m", "\e[0m", "\e[1;31m", "\e[32m"};
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    std::vector<std::string> chunks(1);
    size_t total = 0;
    while (total < static_cast<size_t>(TEXT_SIZE)) {
        std::string word;
        if (next() % 6 == 0)
            word += colours[next() % 4];
        word += std::string(1 + next() % 12, static_cast<char>('a' + next() % 26));
        word += next() % 25 == 0 ? "\r" : " ";
        if (chunks.back().size() + word.size() > static_cast<size_t>(CHUNK_MAX)) {
            chunks.back().back() = '\r';
            chunks.emplace_back();
        }
        chunks.back() += word;
        total += word.size();
    }
    return chunks;
}

/* Give back everything queued for the line, as the BBS would. */
static void drain() { clean_queue(LINE); }

static void pass_transmit(const std::vector<std::string> &chunks)
{
    for (const std::string &c : chunks) {
        transmit(LINE, c.c_str());
        drain();
    }
}

static void pass_copy(const std::vector<std::string> &chunks)
{
    for (const std::string &c : chunks) {
        int len = static_cast<int>(c.size());
        for (int off = 0; off < len; off += MAX_BLOCK) {
            MDB *m = a_mdb();
            if (m == nullptr)
                break;
            copy_to_buffers(c.data() + off, std::min(MAX_BLOCK, len - off), m);
            m->command = CMD_TEXT;
            m->line = LINE;
            m->extra = 0;
            queue_mdb(LINE, m);
        }
        drain();
    }
}

struct mode {
    const char *name;
    int ansi;
    void (*pass)(const std::vector<std::string> &);
    std::vector<double> mbps;
};

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main()
{
    if (host_create(8, "/tmp/", "/tmp/") != 0) {
        fprintf(stderr, "bench_transmit: %s (run it inside unshare --ipc)\n", host_error());
        return 1;
    }
    host_open_line(LINE, "bench", WIDTH, 1, 'n');
    std::vector<std::string> chunks = make_text();
    size_t bytes = 0;
    for (const std::string &c : chunks)
        bytes += c.size();

    mode modes[] = {
        {"transmit, ANSI kept", 1, pass_transmit, {}},
        {"transmit, ANSI stripped", 0, pass_transmit, {}},
        {"copy_to_buffers", 1, pass_copy, {}},
    };
    /* Warm up, then interleave the modes so drift hits them alike. */
    for (mode &m : modes) {
        user[LINE].ansi = m.ansi;
        m.pass(chunks);
    }
    for (int r = 0; r < ROUNDS; r++) {
        for (mode &m : modes) {
            user[LINE].ansi = m.ansi;
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < PASSES; i++)
                m.pass(chunks);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
            m.mbps.push_back(static_cast<double>(bytes) * PASSES / took.count() / 1e6);
        }
    }
    int leaked = segment()->nfree_mdbs != NUM_MDBS || segment()->nfree_bufs != NUM_BUFS;
    host_destroy();

    printf("text: %zu bytes in %zu chunks, width %d; median of %d samples of %d passes\n", bytes, chunks.size(),
           WIDTH, ROUNDS, PASSES);
    double copy = median(modes[2].mbps);
    for (mode &m : modes)
        printf("%-26s %8.1f MB/s\n", m.name, median(m.mbps));
    double kept = median(modes[0].mbps) / copy;
    double stripped = median(modes[1].mbps) / copy;
    printf("ratio transmit / copy: ANSI kept %.2f, ANSI stripped %.2f (target >= %.2f): %s\n", kept, stripped,
           TARGET_RATIO, kept >= TARGET_RATIO && stripped >= TARGET_RATIO ? "met" : "NOT met");
    if (leaked) {
        fprintf(stderr, "bench_transmit: the pools were not full at the end\n");
        return 1;
    }
    return 0;
}
