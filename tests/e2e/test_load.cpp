/* The game under load: 64 callers in one game type chat, commands and
 * guesses at random intervals for a minute, then all talk at once, then
 * leave. Every question display and every "says" line meant for a caller
 * must reach it: a shortfall would be text lost to pool exhaustion. */
#include "chat_tally.h"
#include "e2e_run.h"

#include <cstdio>
#include <map>
#include <random>
#include <set>

static const int CALLERS = 64;
static const int PLAY_MS = 60000;
static const int MEAN_GAP_MS = 2000; /* between two lines of one caller */

static std::string loader_name(int i)
{
    char name[32];
    snprintf(name, sizeof name, "Loader %02d", i);
    return name;
}

/* Whether the caller's text from offset from holds needle. */
static bool has(const tn_client &c, const std::string &needle, size_t from)
{
    return c.text.find(needle, from) != std::string::npos;
}

/* A display as one string, the same for every caller who saw it. */
static std::vector<std::string> display_ids(const tn_client &c)
{
    std::vector<std::string> ids;
    for (const display &d : displays_in(c.text))
        ids.push_back(d.question + " #" + std::to_string(d.stage));
    return ids;
}

/* One random line of a player's: chat (counted in the tally), a guess, a
 * command, a whisper, an action or a skip vote. */
static std::string random_line(std::mt19937 &rng, int self, chat_tally &chat)
{
    static const char *commands[] = {"score", "list", "top", "help", "action", "echo"};
    int kind = static_cast<int>(rng() % 100);
    int other = static_cast<int>(rng() % CALLERS);
    if (kind < 45)
        return chat.next(self, "is talking to the room");
    char line[128];
    if (kind < 60) {
        snprintf(line, sizeof line, "%s", test_bank[rng() % test_bank.size()].answer);
    } else if (kind < 75) {
        snprintf(line, sizeof line, "%s", commands[rng() % (sizeof commands / sizeof commands[0])]);
    } else if (kind < 85) {
        snprintf(line, sizeof line, "/%s psst", loader_name(other).c_str());
    } else if (kind < 90) {
        snprintf(line, sizeof line, "hug %s", loader_name(other).c_str());
    } else if (kind < 95) {
        snprintf(line, sizeof line, "wave");
    } else {
        snprintf(line, sizeof line, "skip");
    }
    return line;
}

class Load : public game_test {
};

TEST_F(Load, SixtyFourCallersPlayForAMinuteAndLoseNoText)
{
    ASSERT_TRUE(start(CALLERS));
    tn_client c[CALLERS];
    std::vector<tn_client *> all;
    for (int i = 0; i < CALLERS; i++) {
        ASSERT_TRUE(call_in(c[i], v.port, loader_name(i), false)) << loader_name(i);
        all.push_back(&c[i]);
    }

    /* Everyone picks the game at once; one daemon admits them all. */
    size_t entered[CALLERS];
    for (int i = 0; i < CALLERS; i++) {
        entered[i] = c[i].text.size();
        c[i].send("t\r\n");
    }
    auto admitted = [&](int i) {
        size_t score = c[i].text.find("Your current score is", entered[i]);
        return score != std::string::npos && (find_words(c[i].text, "all by yourself.", score) != std::string::npos ||
                                              find_words(c[i].text, "TRIVIA with you.", score) != std::string::npos);
    };
    ASSERT_TRUE(pump_all(all, 60000, [&] {
        for (int i = 0; i < CALLERS; i++)
            if (!admitted(i))
                return false;
        return true;
    }));
    std::vector<pid_t> daemons = daemons_under(v.pid);
    ASSERT_EQ(daemons.size(), 1u);

    /* A minute of play, about one line every 2 s from each caller. */
    std::mt19937 rng(6486);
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

    /* Then everyone talks at the same moment: the daemon takes these lines
     * one after another, far faster than the BBS empties the pools. */
    for (int i = 0; i < CALLERS; i++)
        c[i].send(chat.next(i, "all at once") + "\r\n");

    /* A whisper to oneself comes back once everything typed before it has
     * been handled; then every chat line must reach every other caller. */
    size_t fin_from[CALLERS];
    for (int i = 0; i < CALLERS; i++) {
        fin_from[i] = c[i].text.size();
        c[i].send("/" + loader_name(i) + " fin\r\n");
    }
    EXPECT_TRUE(pump_all(all, 30000, [&] {
        for (int i = 0; i < CALLERS; i++)
            if (!has(c[i], "Private message from \x1b[31m" + loader_name(i) + " \x1b[31m:\x1b[33m fin", fin_from[i]))
                return false;
        return true;
    }));
    chat.wait_heard(all, 15000);
    std::string short_callers;
    EXPECT_EQ(chat.missing(all, loader_name, &short_callers), 0)
        << "chat lines sent " << chat.sent() << ", lost:" << short_callers;

    /* End on a display that reaches everyone: answering the question ends
     * it, and the next one shows 4 s later, 15 s before anything else. */
    std::set<std::string> shown_before;
    for (tn_client &t : c)
        for (const std::string &id : display_ids(t))
            shown_before.insert(id);
    auto saw_a_new_display = [&](const tn_client &t) {
        for (const std::string &id : display_ids(t))
            if (shown_before.count(id) == 0)
                return true;
        return false;
    };
    std::vector<display> own = displays_in(c[0].text);
    ASSERT_FALSE(own.empty());
    const char *answer = answer_of(own.back().question);
    ASSERT_NE(answer, nullptr) << own.back().question;
    c[0].send(std::string(answer) + "\r\n");
    ASSERT_TRUE(pump_all(all, 30000, [&] {
        for (tn_client &t : c)
            if (!saw_a_new_display(t))
                return false;
        return true;
    }));

    size_t quit_from[CALLERS];
    for (int i = 0; i < CALLERS; i++) {
        quit_from[i] = c[i].text.size();
        c[i].send("quit\r\n");
    }
    EXPECT_TRUE(pump_all(all, 30000, [&] {
        for (int i = 0; i < CALLERS; i++)
            if (!has(c[i], "Your choice: ", quit_from[i]))
                return false;
        return true;
    }));
    EXPECT_TRUE(wait_process_end(v, daemons[0], "exit status 0", 15000));

    /* Every caller saw every display from its first one on: the caller who
     * saw the most gives the order, and a display only others saw counts
     * against that caller too. */
    int reference = 0;
    std::vector<std::string> ids[CALLERS];
    for (int i = 0; i < CALLERS; i++) {
        ids[i] = display_ids(c[i]);
        if (ids[i].size() > ids[reference].size())
            reference = i;
    }
    std::map<std::string, size_t> order;
    for (size_t k = 0; k < ids[reference].size(); k++)
        order.emplace(ids[reference][k], k);
    EXPECT_EQ(order.size(), ids[reference].size()) << "a display came twice: the bank is too small";
    int displays_missing = 0;
    std::string missed;
    for (int i = 0; i < CALLERS; i++) {
        ASSERT_FALSE(ids[i].empty()) << loader_name(i) << " saw no display";
        std::set<std::string> got(ids[i].begin(), ids[i].end());
        int lost = 0;
        for (const std::string &id : got)
            if (order.count(id) == 0)
                lost++;
        size_t first = order.count(ids[i][0]) != 0 ? order[ids[i][0]] : 0;
        for (size_t k = first; k < ids[reference].size(); k++)
            if (got.count(ids[reference][k]) == 0)
                lost++;
        displays_missing += lost;
        if (lost != 0)
            missed += " " + loader_name(i) + " (" + std::to_string(lost) + ")";
    }
    EXPECT_EQ(displays_missing, 0) << ids[reference].size() << " displays, short by:" << missed;
    EXPECT_GE(ids[reference].size(), 5u);

    ::testing::Test::RecordProperty("chat_lines", chat.sent());
    ::testing::Test::RecordProperty("displays", static_cast<int>(ids[reference].size()));
    EXPECT_TRUE(log_lines(v, "slow caller").empty());
    EXPECT_TRUE(v.pid > 0 && kill(v.pid, 0) == 0) << "vantord has gone";
    expect_settled(v);
}
