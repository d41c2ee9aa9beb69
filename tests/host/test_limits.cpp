/* What keeps one caller from holding the host: the cap on connections from
 * one address, the login and idle time-outs, the flood guard and the
 * backlog of typed lines in front of a door. */
#include "occurrences.h"
#include "vantord_runner.h"

#include <chrono>
#include <csignal>
#include <unistd.h>

// The steady clock does not jump when the system time is set, so the time-outs can be measured
// with it.
static double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(Limits, ConnectionsFromOneAddressAreCapped)
{
    struct row {
        std::string cap;
        size_t allowed;
    };
    const row rows[] = {{"4", 4}, {"2", 2}};
    for (const row &r : rows) {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--max-per-ip", r.cap}));
        std::vector<tn_client> cs(r.allowed);
        for (tn_client &c : cs) {
            ASSERT_TRUE(c.connect_to(v.port));
            ASSERT_TRUE(c.wait_text("Welcome")) << r.cap;
        }
        ASSERT_TRUE(login(cs[0], "Counted"));
        tn_client extra;
        ASSERT_TRUE(extra.connect_to(v.port));
        EXPECT_TRUE(extra.wait_text("too many connections from your address")) << r.cap;
        EXPECT_TRUE(extra.wait_closed());
        EXPECT_TRUE(v.wait_log("refused: " + r.cap + " connections from 127.0.0.1 already"));

        size_t at = v.mark();
        cs.back().close_now();
        ASSERT_TRUE(v.wait_log("dropped the connection", 5000, at));
        tn_client again;
        ASSERT_TRUE(again.connect_to(v.port));
        EXPECT_TRUE(again.wait_text("User name: ")) << r.cap;
    }
}

TEST(Limits, LoginTimeOutIsWarnedOfThenHangsUp)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--login-timeout", "2"}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: "));
    auto shown = std::chrono::steady_clock::now();
    c.send("Half");
    /* The warning comes half-way for a time-out this short, and the prompt
     * with what was typed so far comes back after it. */
    ASSERT_TRUE(c.wait_text("\r\n[1 second left to log in.]\r\nUser name: Half", 3000));
    EXPECT_GE(seconds_since(shown), 0.9);
    ASSERT_TRUE(c.wait_text("Login timed out.", 3000));
    EXPECT_GE(seconds_since(shown), 1.9);
    EXPECT_TRUE(c.wait_closed());
    EXPECT_TRUE(v.wait_log("L- hang-up: login timed out"));
}

TEST(Limits, IdleTimeOutIsWarnedOfAndTypingPutsItOff)
{
    struct row {
        const char *where;
        bool in_door;
    };
    const row rows[] = {{"at the menu", false}, {"in a door", true}};
    for (const row &r : rows) {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--idle-timeout", "2", "--door", echo_door_entry()}));
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(login(c, "Dozer"));
        if (r.in_door) {
            ASSERT_TRUE(enter_echo_door(c));
        }
        const std::string warning = "[You have been idle: this line will be hung up in 1 second unless you type "
                                    "something.]";
        ASSERT_TRUE(c.wait_text(warning, 3000)) << r.where;
        auto typed = std::chrono::steady_clock::now();
        // One key without Enter must restart the idle time. Otherwise the goodbye would come next,
        // and not the second warning at least 0.9 seconds later.
        c.send("x");
        EXPECT_TRUE(c.wait_text(warning, 3000)) << r.where;
        EXPECT_GE(seconds_since(typed), 0.9) << r.where;
        ASSERT_TRUE(c.wait_text("You have been idle too long; goodbye.", 3000)) << r.where;
        EXPECT_GE(seconds_since(typed), 1.9) << r.where;
        EXPECT_TRUE(c.wait_closed()) << r.where;
        EXPECT_TRUE(v.wait_log("L0 hang-up: idle time-out")) << r.where;
        // The door does not notice the idle caller by itself; the host must tell it to end before
        // the line comes free.
        if (r.in_door) {
            EXPECT_TRUE(v.wait_log("L0 door E (Echo) told to end: its caller has gone"));
        }
        EXPECT_TRUE(v.wait_log("L0 line free")) << r.where;
    }
}

/* The echoes a caller of the echo door has had, in order. */
static std::vector<std::string> echoes(const tn_client &c)
{
    std::vector<std::string> out;
    for (size_t at = 0; (at = c.text.find("echo: ", at)) != std::string::npos;) {
        // Each echo runs up to its carriage return: "echo: f10\r" gives "f10". If the last one is
        // incomplete, end is npos, the rest of the text is taken and the next search ends the
        // loop.
        size_t end = c.text.find('\r', at);
        out.push_back(c.text.substr(at + 6, end - at - 6));
        at = end;
    }
    return out;
}

/* The texts PREFIX FROM to PREFIX TO. */
static std::vector<std::string> numbered(const std::string &prefix, int from, int to)
{
    std::vector<std::string> texts;
    for (int i = from; i <= to; i++)
        texts.push_back(prefix + std::to_string(i));
    return texts;
}

/* The texts as typed lines, each ended as a terminal ends it. */
static std::string typed(const std::vector<std::string> &texts)
{
    std::string s;
    for (const std::string &t : texts)
        s += t + "\r\n";
    return s;
}

TEST(Limits, FloodGuardDropsLinesBeyondTheLimitAndSparesTheOthers)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--flood-limit", "10", "--door", echo_door_entry()}));
    tn_client flooder, other;
    for (tn_client *c : {&flooder, &other}) {
        ASSERT_TRUE(c->connect_to(v.port));
        ASSERT_TRUE(login(*c, c == &flooder ? "Flooder" : "Patient"));
        ASSERT_TRUE(enter_echo_door(*c));
    }
    /* The login's own lines fall out of the guard's second. */
    usleep(1100000);
    flooder.send(typed(numbered("f", 1, 500)));
    EXPECT_TRUE(flooder.wait_text("[Too fast: typed lines beyond 10 a second are dropped.]"));
    other.send("still served\r\n");
    EXPECT_TRUE(other.wait_text("echo: still served\r\n", 1000));
    ASSERT_TRUE(flooder.wait_text("echo: f10\r\n"));
    flooder.text_for(300);
    EXPECT_EQ(echoes(flooder), numbered("f", 1, 10));
    expect_pools_clean();

    usleep(1000000);
    flooder.send("later\r\n");
    EXPECT_TRUE(flooder.wait_text("echo: later\r\n"));
    EXPECT_TRUE(v.wait_log("L0 flood guard: typed lines beyond 10 a second dropped"));
}

/* A caller who types far ahead of a door that reads nothing: the door's
 * queue holds one line and the host keeps the next 32; the lines past them
 * are dropped, and the caller and the log are told so once in each second
 * of dropping. Once the door reads again, the kept lines come in the order
 * they were typed. */
TEST(Limits, LinesTypedPastTheBacklogOfADoorThatReadsNothingAreDroppedAndTheCallerIsTold)
{
    vantord_proc v;
    /* The flood guard lets all of the 40 lines by. */
    ASSERT_TRUE(v.start({"--flood-limit", "100", "--door", echo_door_entry()}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Fast Typist"));
    ASSERT_TRUE(enter_echo_door(c));
    /* In suspend the door reads nothing until it is woken. */
    c.send("suspend\r\n");
    ASSERT_TRUE(c.wait_text("suspending\r\n"));
    const std::string notice = "[You are typing faster than the door reads: that line was dropped.]";
    const std::string logged = "L0 typed line dropped: 32 lines already wait for the door";
    size_t log_from = v.mark(), shown_from = c.text.size();

    c.send(typed(numbered("line ", 1, 36)));
    ASSERT_TRUE(c.wait_text(notice)) << "lines 34 to 36 are dropped";
    usleep(1100000);
    c.send(typed(numbered("line ", 37, 40)));
    ASSERT_TRUE(c.wait_text(notice)) << "lines 37 to 40 are dropped, a second later";
    c.text_for(300);
    EXPECT_EQ(occurrences(c.text, notice, shown_from), 2u) << "one notice in each second of dropping";
    EXPECT_TRUE(v.wait_log(logged, 1000, log_from));
    EXPECT_EQ(occurrences(v.log(), logged, log_from), 2u);

    pid_t door = segment()->user[0].pid;
    ASSERT_GT(door, 0);
    kill(door, SIGUSR1);
    ASSERT_TRUE(c.wait_text("woken\r\n"));
    ASSERT_TRUE(c.wait_text("echo: line 33\r\n"));
    c.text_for(300);
    EXPECT_EQ(echoes(c), numbered("line ", 1, 33)) << "the one on the door's queue and the 32 the host kept";
    c.send("exit 0\r\n");
    ASSERT_TRUE(c.wait_text("Your choice: "));
    expect_pools_clean();
}
