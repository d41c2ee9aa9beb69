/*
 * test_load.cpp - web and telnet callers together under load: 32 callers
 * on WebSockets and 32 on telnet in one game talk, guess and type commands
 * at random for half a minute, then all talk at once. Every "says" line
 * must reach every other caller, whichever way each of them came in.
 */
#include "chat_tally.h"
#include "web_run.h"

#include <cstdio>
#include <random>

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

/* One random line: chat (counted in the tally), a guess or a command. */
static std::string random_line(std::mt19937 &rng, int self, chat_tally &chat)
{
    static const char *commands[] = {"score", "list", "help", "wave"};
    int kind = static_cast<int>(rng() % 100);
    if (kind < 60)
        return chat.next(self, "is talking to the room");
    if (kind < 80)
        return test_bank[rng() % test_bank.size()].answer;
    return commands[rng() % (sizeof commands / sizeof commands[0])];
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
    chat_tally chat(CALLERS);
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
            c[i].send(random_line(rng, i, chat) + "\r\n");
            next_at[i] = now + MEAN_GAP_MS / 2 + static_cast<long long>(rng() % MEAN_GAP_MS);
        }
    }
    for (int i = 0; i < CALLERS; i++)
        c[i].send(chat.next(i, "all at once") + "\r\n");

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
    chat.wait_heard(all, 15000);
    std::string short_callers;
    EXPECT_EQ(chat.missing(all, caller_name, &short_callers), 0)
        << "chat lines sent " << chat.sent() << ", lost:" << short_callers;
    for (int i = 0; i < CALLERS; i++)
        EXPECT_EQ(c[i].closed, 0) << caller_name(i) << " lost its connection";

    for (tn_client *t : all) {
        t->cursor = t->text.size();
        t->send("quit\r\n");
    }
    for (tn_client *t : all)
        EXPECT_TRUE(t->wait_text("Your choice: ", 20000));
}
