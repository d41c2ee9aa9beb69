/*
 * test_load.cpp - web and telnet callers together under load: 32 callers
 * on WebSockets and 32 on telnet in one game talk, guess and type commands
 * at random for half a minute, then all talk at once. Every "says" line
 * must reach every other caller, whichever way each of them came in.
 */
#include "web_run.h"

#include <cstdio>
#include <random>
#include <set>

static const int WEB_CALLERS = 32;
static const int TELNET_CALLERS = 32;
static const int CALLERS = WEB_CALLERS + TELNET_CALLERS;
static const int PLAY_MS = 30000;
static const int MEAN_GAP_MS = 2000; /* between two lines of one caller */

/* Web callers first, then telnet callers. */
static std::string caller_name(int i)
{
    char name[32];
    snprintf(name, sizeof name, i < WEB_CALLERS ? "Web %02d" : "Tel %02d", i);
    return name;
}

/* The chat lines "say-SS-N" of other callers that reached caller self. */
static std::set<std::pair<int, int>> chats_from_others(const tn_client &c, int self)
{
    static const char mark[] = " says : say-";
    std::set<std::pair<int, int>> got;
    for (size_t at = c.text.find(mark); at != std::string::npos; at = c.text.find(mark, at + 1)) {
        int speaker, n;
        if (sscanf(c.text.c_str() + at + sizeof mark - 1, "%d-%d", &speaker, &n) == 2 && speaker != self)
            got.insert({speaker, n});
    }
    return got;
}

/* One random line: chat (counted in said), a guess or a command. */
static std::string random_line(std::mt19937 &rng, int self, int *said)
{
    static const char *commands[] = {"score", "list", "help", "wave"};
    int kind = static_cast<int>(rng() % 100);
    char line[128];
    if (kind < 60)
        snprintf(line, sizeof line, "say-%02d-%d is talking to the room", self, (*said)++);
    else if (kind < 80)
        snprintf(line, sizeof line, "%s", test_bank[rng() % test_bank.size()].answer);
    else
        snprintf(line, sizeof line, "%s", commands[rng() % (sizeof commands / sizeof commands[0])]);
    return line;
}

class WebLoad : public ::testing::Test {
  protected:
    game_dir d;
    game_host v;
};

TEST_F(WebLoad, ThirtyTwoWebAndThirtyTwoTelnetCallersPlayTogetherAndLoseNoText)
{
    int port = start_web_bbs(v, d, CALLERS);
    ASSERT_GT(port, 0) << v.log();
    tn_client c[CALLERS];
    std::vector<tn_client *> all;
    for (int i = 0; i < CALLERS; i++) {
        bool connected = i < WEB_CALLERS ? ws_connect(c[i], port) : c[i].connect_to(v.port);
        ASSERT_TRUE(connected) << caller_name(i);
        all.push_back(&c[i]);
    }
    for (int i = 0; i < CALLERS; i++) {
        ASSERT_TRUE(login(c[i], caller_name(i))) << caller_name(i) << "\n" << c[i].text;
        /* With paging off no page end holds the game's text. */
        c[i].send("p\r\n");
        ASSERT_TRUE(c[i].wait_text("Paging (now off)")) << caller_name(i);
        ASSERT_TRUE(c[i].wait_text("Your choice: "));
    }

    size_t entered[CALLERS];
    for (int i = 0; i < CALLERS; i++) {
        entered[i] = c[i].text.size();
        c[i].send("t\r\n");
    }
    ASSERT_TRUE(pump_all(all, 60000, [&] {
        for (int i = 0; i < CALLERS; i++) {
            size_t score = c[i].text.find("Your current score is", entered[i]);
            if (score == std::string::npos || (find_words(c[i].text, "all by yourself.", score) == std::string::npos &&
                                               find_words(c[i].text, "TRIVIA with you.", score) == std::string::npos))
                return false;
        }
        return true;
    }));

    std::mt19937 rng(8023);
    int said[CALLERS] = {};
    long long next_at[CALLERS];
    long long start = ms_now();
    for (long long &t : next_at)
        t = start + static_cast<long long>(rng() % (2 * MEAN_GAP_MS));
    while (ms_now() - start < PLAY_MS) {
        pump_all(all, 10, [] { return false; });
        long long now = ms_now();
        for (int i = 0; i < CALLERS; i++) {
            if (now < next_at[i])
                continue;
            c[i].send(random_line(rng, i, &said[i]) + "\r\n");
            next_at[i] = now + MEAN_GAP_MS / 2 + static_cast<long long>(rng() % MEAN_GAP_MS);
        }
    }
    for (int i = 0; i < CALLERS; i++) {
        char line[64];
        snprintf(line, sizeof line, "say-%02d-%d all at once\r\n", i, said[i]++);
        c[i].send(line);
    }

    /* A whisper to oneself comes back once all typed before it is handled. */
    size_t fin_from[CALLERS];
    for (int i = 0; i < CALLERS; i++) {
        fin_from[i] = c[i].text.size();
        c[i].send("/" + caller_name(i) + " fin\r\n");
    }
    EXPECT_TRUE(pump_all(all, 30000, [&] {
        for (int i = 0; i < CALLERS; i++)
            if (c[i].text.find("Private message from \x1b[31m" + caller_name(i) + " \x1b[31m:\x1b[33m fin",
                               fin_from[i]) == std::string::npos)
                return false;
        return true;
    }));
    int chats = 0;
    for (int n : said)
        chats += n;
    pump_all(all, 15000, [&] {
        for (int i = 0; i < CALLERS; i++)
            if (static_cast<int>(chats_from_others(c[i], i).size()) < chats - said[i])
                return false;
        return true;
    });
    std::string short_callers;
    int missing_all = 0;
    for (int i = 0; i < CALLERS; i++) {
        int missing = chats - said[i] - static_cast<int>(chats_from_others(c[i], i).size());
        missing_all += missing;
        if (missing != 0)
            short_callers += "\n  " + caller_name(i) + " missed " + std::to_string(missing);
        EXPECT_EQ(c[i].closed, 0) << caller_name(i) << " lost its connection";
    }
    EXPECT_EQ(missing_all, 0) << "chat lines sent " << chats << ", lost:" << short_callers;

    for (tn_client *t : all) {
        t->cursor = t->text.size();
        t->send("quit\r\n");
    }
    for (tn_client *t : all)
        EXPECT_TRUE(t->wait_text("Your choice: ", 20000));
}
