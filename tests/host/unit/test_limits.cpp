/* The limits in-process, on the test clock: the per-address cap, the flood
 * guard, the login and idle time-outs with their warnings, and the lock on
 * a name after failed logins. Nothing here waits a real second. */
#include "accounts/lockout.h"
#include "base/clock.h"
#include "bbs.h"
#include "dialogs/login.h"
#include "lines/limits.h"
#include "lines_fixture.h"

/* The lines in-process on a stopped clock. */
class LimitsOnTheTestClock : public LinesInProcess {
  protected:
    // The clock is stopped before the lines are set up, so a time read during the set-up is
    // already START and not the real time.
    void SetUp() override
    {
        clock_set_for_test(START);
        LinesInProcess::SetUp();
    }
    // The lines are torn down while the test clock still stands. Failed logins are recorded apart
    // from the lines, so they need a reset of their own, or a name locked in one test could still
    // be locked in the next.
    void TearDown() override
    {
        LinesInProcess::TearDown();
        clock_set_for_test(-1);
        lockout_reset();
    }
    // ms counts from START and not from the call before: at(20000) followed by at(29999) moves the
    // clock by 9999 ms. The time-outs and their warnings are acted on in limits_tick, so setting
    // the clock alone is not enough to see them.
    void at(int64_t ms)
    {
        clock_set_for_test(START + ms);
        for (int l = 0; l < lines_count(); l++)
            limits_tick(line_at(l), now_ms());
    }
    static constexpr int64_t START = 1000000;
};

TEST_F(LimitsOnTheTestClock, ConnectionsAndLoginsAreCappedPerAddressAndInAll)
{
    use_options({"--max-per-ip", "3", "--max-login-per-ip", "2", "--max-logins", "3"});
    const char *told;
    // A null answer from limits_refusal lets the caller in. Otherwise the answer is the reason
    // with the address in it, and told gets the wording meant for the caller.
    auto refused = [&](const char *addr) { return limits_refusal(addr, &told) != nullptr; };
    EXPECT_FALSE(refused("10.0.0.1"));
    call(0, "10.0.0.1");
    call(1, "10.0.0.1");
    EXPECT_TRUE(refused("10.0.0.1")) << "two logging in from one address";
    EXPECT_STREQ(limits_refusal("10.0.0.1", &told), "2 callers from 10.0.0.1 are logging in already");
    EXPECT_NE(std::string(told).find("logging in from your address"), std::string::npos);
    EXPECT_FALSE(refused("10.0.0.2")) << "another address has its own count";
    line_log_in(line_at(1), account_new("In"));
    EXPECT_FALSE(refused("10.0.0.1")) << "a caller past the login holds no login place";
    call(2, "10.0.0.1");
    EXPECT_STREQ(limits_refusal("10.0.0.1", &told), "3 connections from 10.0.0.1 already");
    call(3, "10.0.0.2");
    EXPECT_STREQ(limits_refusal("10.0.0.3", &told), "3 callers are logging in already");
    // The flag stands in for a connection that has closed. Once lines_drop_gone has run, two
    // logins are left of 3.
    line_at(0)->link.c->gone = 1;
    lines_drop_gone();
    EXPECT_FALSE(refused("10.0.0.3")) << "a caller who has gone counts no more";
}

TEST_F(LimitsOnTheTestClock, AtTheLoginEachLineMustComeSoon)
{
    use_options({"--login-idle", "30"});
    line *keys_only = call(0), *typing = call(1);
    login_start(keys_only);
    login_start(typing);
    at(20000);
    // One caller sends a key and the other a whole line at the same moment, so the carriage return
    // is all that tells their time-outs apart.
    line_input(keys_only, "a", 1);
    line_input(typing, "a\r", 2);
    at(29999);
    EXPECT_FALSE(keys_only->link.closing);
    at(30000);
    EXPECT_TRUE(keys_only->link.closing) << "keys alone do not put it off";
    EXPECT_NE(shown(0).find("Login timed out."), std::string::npos);
    EXPECT_FALSE(typing->link.closing) << "a typed line does";
    // The typed line at 20000 began the 30 seconds again, so this line lasts to 49999 and is
    // closed at 50000.
    at(20000 + 29999);
    EXPECT_FALSE(typing->link.closing);
    at(20000 + 30000);
    EXPECT_TRUE(typing->link.closing);
}

TEST_F(LimitsOnTheTestClock, TheFloodGuardDropsLinesBeyondTheLimitAndSaysSoOnceASecond)
{
    use_options({"--flood-limit", "3"});
    line *ln = logged_in(0);
    line_set_phase(ln, PHASE_DOOR);
    // shown takes away what it returns. Reading it here and dropping the result keeps earlier
    // output out of the checks on the notice.
    shown(0);
    auto type = [&](int lines) {
        for (int i = 0; i < lines; i++)
            line_input(ln, "x\r", 2);
    };
    /* The lines taken: on the input queue, or waiting in the host behind it. */
    auto taken = [&] {
        size_t n = ln->door.typed.size() + drain_queue(64).size();
        ln->door.typed.clear();
        return n;
    };
    // Three of the five lines are taken and two are dropped, yet the two share one notice.
    type(5);
    EXPECT_EQ(taken(), 3u);
    const std::string notice = "[Too fast: typed lines beyond 3 a second are dropped.]";
    std::string s = shown(0);
    // find and rfind also agree when the notice is missing altogether, so the check after this one
    // is needed to prove that it was shown.
    EXPECT_EQ(s.find(notice), s.rfind(notice)) << "one notice for the second: " << s;
    EXPECT_NE(s.find(notice), std::string::npos) << s;

    clock_set_for_test(START + 999);
    type(1);
    EXPECT_EQ(taken(), 0u) << "the second has not passed";
    EXPECT_EQ(shown(0).find(notice), std::string::npos) << "no second notice within the second";
    // A full 1000 ms after the first line a new second begins with an empty count, so three of
    // these four lines pass and the notice may be shown again.
    clock_set_for_test(START + 1000);
    type(4);
    EXPECT_EQ(taken(), 3u);
    EXPECT_NE(shown(0).find(notice), std::string::npos);
}

TEST_F(LimitsOnTheTestClock, TheFloodGuardCountsBytesToo)
{
    // The limit of 100 lines is far out of reach of the four typed here, so the bytes alone
    // decide.
    use_options({"--flood-limit", "100", "--flood-bytes", "2000"});
    line *ln = logged_in(0);
    line_set_phase(ln, PHASE_DOOR);
    shown(0);
    const std::string long_line = std::string(900, 'w') + "\r";
    for (int i = 0; i < 3; i++)
        line_input(ln, long_line.data(), long_line.size());
    EXPECT_EQ(ln->door.typed.size() + drain_queue(64).size(), 2u) << "two of 900 bytes fit 2000, a third does not";
    EXPECT_NE(shown(0).find("[Too fast: typed text beyond 2000 bytes a second is dropped.]"), std::string::npos);
    // The two lines taken make 1802 bytes with their carriage returns. These 6 bring it to 1808,
    // which fits because the dropped 901 were not counted.
    line_input(ln, "short\r", 6);
    EXPECT_FALSE(ln->door.typed.empty() && drain_queue(64).empty()) << "a short line still fits";
}

TEST_F(LimitsOnTheTestClock, TheLoginTimeOutIsWarnedOfAMinuteAheadThenHangsUp)
{
    // The long idle limit keeps the other login time-out from hanging up first, as nothing is
    // typed here.
    use_options({"--login-idle", "1000"});
    line *ln = call(0);
    login_start(ln);
    shown(0);
    at(59999);
    EXPECT_EQ(shown(0), "");
    at(60000);
    // The warning breaks into the prompt, so the prompt is drawn again after it.
    EXPECT_EQ(shown(0), "\r\n[60 seconds left to log in.]\r\nUser name: ");
    at(119999);
    EXPECT_FALSE(ln->link.closing);
    at(120000);
    EXPECT_EQ(shown(0), "\r\nLogin timed out.\r\n");
    EXPECT_TRUE(ln->link.closing);
}

TEST_F(LimitsOnTheTestClock, AShortTimeOutIsWarnedOfHalfWay)
{
    // With 10 seconds in all, a warning 60 seconds ahead would fall before the start, so it comes
    // at half the time, at 5000.
    use_options({"--login-timeout", "10"});
    line *ln = call(0);
    login_start(ln);
    line_input(ln, "Half", 4);
    shown(0);
    at(5000);
    // What the caller had typed so far is drawn again too, and typing goes on where it was.
    EXPECT_EQ(shown(0), "\r\n[5 seconds left to log in.]\r\nUser name: Half");
    at(10000);
    EXPECT_TRUE(ln->link.closing);
}

TEST_F(LimitsOnTheTestClock, TypingPutsTheIdleTimeOutOff)
{
    line *ln = logged_in(0);
    shown(0);
    const std::string warning =
        "[You have been idle: this line will be hung up in 60 seconds unless you type something.]";
    // The idle time is 900 seconds and the warning comes 60 seconds before its end, at 840000.
    at(840000);
    EXPECT_NE(shown(0).find(warning), std::string::npos);
    at(850000);
    // A single key is enough here, while at the login a whole line is needed. The warning moves to
    // 1690000 and the hang-up to 1750000.
    line_input(ln, "x", 1);
    at(850000 + 839999);
    EXPECT_EQ(shown(0).find(warning), std::string::npos) << "the clock started again at the key";
    at(850000 + 840000);
    EXPECT_NE(shown(0).find(warning), std::string::npos) << "and so did the warning";
    at(850000 + 899999);
    EXPECT_FALSE(ln->link.closing);
    at(850000 + 900000);
    EXPECT_NE(shown(0).find("You have been idle too long; goodbye."), std::string::npos);
    EXPECT_TRUE(ln->link.closing);
}

TEST_F(LimitsOnTheTestClock, NoTimeOutsForTheSysopOrWithIdleTimeOutZero)
{
    line *sysop = logged_in(0);
    sysop->user.sysop = 1;
    use_options({"--idle-timeout", "0"});
    line *other = logged_in(1);
    at(24 * 3600 * 1000LL);
    EXPECT_FALSE(sysop->link.closing);
    EXPECT_FALSE(other->link.closing);
    // INT64_MAX means that no moment is due for this line.
    EXPECT_EQ(limits_next(other), INT64_MAX);
}

TEST_F(LimitsOnTheTestClock, TenWrongPasswordsLockANameForTheirAddressForTheLockTime)
{
    use_options({"--lock-window", "900", "--lock-time", "600"});
    // The count starts at 1, so the loop makes one failure fewer than it takes to lock.
    for (size_t i = 1; i < FAILS_TO_LOCK; i++)
        EXPECT_EQ(lockout_fail("Target", "10.0.0.1").locked, 0) << i;
    EXPECT_FALSE(lockout_locked("target", "10.0.0.1"));
    EXPECT_EQ(lockout_fail("TARGET", "10.0.0.1").locked, 1) << "the tenth, in any case, locks it";
    EXPECT_TRUE(lockout_locked("Target", "10.0.0.1"));
    EXPECT_FALSE(lockout_locked("Target", "10.0.0.2")) << "the owner calling from elsewhere gets in";
    EXPECT_FALSE(lockout_locked("Other", "10.0.0.1"));
    EXPECT_EQ(lockout_pause("Target"), 0) << "one address is no attack from many";
    clock_set_for_test(START + 599999);
    EXPECT_TRUE(lockout_locked("Target", "10.0.0.1"));
    // The failures are still inside the 900 second window, so it is the lock time that has run
    // out. The lock ends on its last millisecond and not one later.
    clock_set_for_test(START + 600000);
    EXPECT_FALSE(lockout_locked("Target", "10.0.0.1"));
}

TEST_F(LimitsOnTheTestClock, FailuresOutsideTheWindowDoNotCount)
{
    use_options({"--lock-window", "60"});
    for (size_t i = 1; i < FAILS_TO_LOCK; i++)
        lockout_fail("Slow", "10.0.0.1");
    // A failure exactly as old as the window no longer counts, so the next one stands alone.
    clock_set_for_test(START + 60000);
    EXPECT_EQ(lockout_fail("Slow", "10.0.0.1").locked, 0) << "the first nine have left the window";
    EXPECT_FALSE(lockout_locked("Slow", "10.0.0.1"));
}

TEST_F(LimitsOnTheTestClock, ANameFailedFromManyAddressesIsSlowedNotLocked)
{
    use_options({"--lock-window", "60", "--lock-time", "30", "--fail-delay", "1"});
    int attacked = 0;
    for (size_t i = 0; i < 3 * FAILS_TO_LOCK; i++) {
        // The remainder goes round the same ATTACK_ADDRESSES addresses, so the number of different
        // ones grows by one a turn and then stays.
        std::string addr = "10.0.0." + std::to_string(1 + i % ATTACK_ADDRESSES);
        lockout_result r = lockout_fail("Owner", addr);
        // Adding up the flag over the whole loop shows that a single failure reported the start of
        // the attack.
        attacked += r.attacked;
        EXPECT_EQ(r.addresses, std::min(i + 1, ATTACK_ADDRESSES)) << i;
    }
    EXPECT_EQ(attacked, 1) << "said once, when it began";
    // With --fail-delay at 1 second, the pause for an attacked name has grown to eight times that.
    EXPECT_EQ(lockout_pause("owner"), 8000);
    EXPECT_FALSE(lockout_locked("Owner", "10.0.0.9")) << "a new address is not locked out";
    clock_set_for_test(START + 60000);
    EXPECT_EQ(lockout_pause("Owner"), 0) << "the attack is over once its failures and locks are past";
}
