/* Accounts over real telnet connections: registration, login, wrong
 * passwords and locks, the accounts file on disk (its mode, damaged lines, a
 * rewrite cut short) and the settings kept in it. */
#include "vantord_runner.h"

#include "program.h"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The steady clock does not follow changes of the wall time, so setting the system's clock during
// a test cannot shorten or stretch a measured pause or lock.
static double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

static std::string accounts_file(const vantord_proc &v) { return v.state + "/accounts"; }

/* The lines of the accounts file that are accounts (not comments). */
static std::vector<std::string> account_lines(const std::string &path)
{
    std::vector<std::string> out;
    std::string data = read_file(path);
    size_t start = 0;
    while (start < data.size()) {
        // A last line without a newline is still read: nl is then npos, the length nl - start runs
        // past the end, and substr stops at the end of the data.
        size_t nl = data.find('\n', start);
        std::string l = data.substr(start, nl - start);
        // The test is on the first character alone, so a row that began with # would be left out
        // as well. Callers use this for files whose names begin otherwise.
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
        start = nl == std::string::npos ? data.size() : nl + 1;
    }
    return out;
}

/* At the user name prompt: try name with password and wait for answer. */
static bool try_password(tn_client &c, const std::string &name, const std::string &password,
                         const std::string &answer)
{
    // Each prompt must be seen before its answer is sent. A name that is refused outright, as a
    // locked or reserved one is, therefore gives false at the password prompt, and the password is
    // never typed. The connection stays open either way, so a caller can try again on it.
    if (!c.wait_text("User name: "))
        return false;
    c.send(name + "\r\n");
    if (!c.wait_text("Password: "))
        return false;
    c.send(password + "\r\n");
    return c.wait_text(answer);
}

/* Register name with TEST_PASSWORD on a connection of its own and leave. */
static void make_account(vantord_proc &v, const std::string &name)
{
    // gtest's ASSERT macros need a function that returns void, and a failed one ends only this
    // helper: the failure is recorded, but the calling test goes on. Waiting for the close at the
    // end keeps successive calls from overlapping.
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: "));
    ASSERT_TRUE(register_name(c, name, TEST_PASSWORD));
    c.send("g\r\n");
    ASSERT_TRUE(c.wait_closed());
}

/* n wrong passwords for name, three to a connection (the host ends each
 * call after its third). */
static void fail_logins(vantord_proc &v, const std::string &name, int n)
{
    // For n = 9 this makes three connections of three failures each; for n = 10 it would add a
    // fourth with one. Only a connection with three failures is closed by the host and waited for.
    // The host pauses after each failure, so the tests that call this start it with a small
    // --fail-delay.
    while (n > 0) {
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        int here = n < 3 ? n : 3;
        for (int i = 0; i < here; i++)
            ASSERT_TRUE(try_password(c, name, "not the password", "Wrong password.")) << n;
        if (here == 3) {
            ASSERT_TRUE(c.wait_closed());
        }
        n -= here;
    }
}

TEST(Accounts, RegisteredNameLogsInAfterARestartInAnyCase)
{
    // The directory is declared outside the block below, so it outlives the first host and hands
    // its accounts file to the second.
    scratch_dir dir;
    const std::string state = dir.path + "/state";
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state}));
        make_account(v, "Grace Hopper");
        EXPECT_TRUE(v.wait_log("new account: Grace Hopper from 127.0.0.1"));
        /* A name that looks like a comment line of the file. */
        make_account(v, "# One Fan");
        EXPECT_EQ(WEXITSTATUS(v.stop()), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((state + "/accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string data = read_file(state + "/accounts");
    // The newline in front ties the match to the start of a line, which works because a comment
    // line comes before the accounts. $y$ is the prefix crypt gives a yescrypt hash, so a match
    // also shows that no plain password was stored in that field.
    size_t grace = data.find("\nGrace Hopper\t$y$");
    ASSERT_NE(grace, std::string::npos) << data;
    const std::string row = data.substr(grace + 1, data.find('\n', grace + 1) - grace - 1);
    // These are the last five fields of a new row: width 0 (the terminal's), ANSI auto, line feeds
    // y, page length of the screen, and a ninth field y. Only the tail is compared because the
    // hash and the two times before it differ from run to run.
    const std::string defaults = "\t0\tauto\ty\tscreen\ty";
    EXPECT_EQ(row.compare(row.size() - defaults.size(), defaults.size(), defaults), 0) << row;

    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", state}));
    EXPECT_TRUE(v.wait_log("L- 2 accounts in " + state));
    tn_client fan;
    ASSERT_TRUE(fan.connect_to(v.port));
    ASSERT_TRUE(login(fan, "# one fan"));
    EXPECT_TRUE(v.wait_log("login: # One Fan ("));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(try_password(c, "GRACE hopper", TEST_PASSWORD, "Hello, Grace Hopper. Your last call was on "));
    ASSERT_TRUE(c.wait_text("Your choice: "));
    EXPECT_TRUE(v.wait_log("L1 login: Grace Hopper ("));
    EXPECT_STREQ(segment()->acnt[1].username, "Grace Hopper");
    // A login rewrites the accounts file, so the mode is checked again: the replacement must be as
    // private as the file it replaces.
    EXPECT_EQ(stat((state + "/accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registration, RefusesBadReservedAndTakenNamesAndWeakPasswords)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    make_account(v, "Grace Hopper");
    struct row {
        std::string name;     /* the name chosen */
        std::string password; /* then typed twice, or empty when the name is refused */
        std::string again;
        std::string answer;
    };
    // An empty field ends the dialogue early: with no password only the name is typed, and with no
    // second password the first one must be refused. The lengths sit just outside the limits: 1
    // and 31 characters for a name of 2 to 30, 7 and 129 for a password of 8 to 128. The
    // mixed-case rows show that reserved and taken names are compared without regard to case.
    const row rows[] = {
        {"a", "", "", "A user name has at least 2 characters."},
        {std::string(31, 'n'), "", "", "A user name has at most 30 characters."},
        {" Lead", "", "", "does not begin or end with a space"},
        {"Trail ", "", "", "does not begin or end with a space"},
        {"new", "", "", "That name is reserved."},
        {"SySoP", "", "", "That name is reserved."},
        {"guest", "", "", "That name is reserved."},
        {"ALL", "", "", "That name is reserved."},
        {"GRACE HOPPER", "", "", "That name is taken."},
        {"Fresh Name", "seven77", "", "A password has at least 8 characters."},
        {"Fresh Name", std::string(129, 'p'), "", "A password has at most 128 characters."},
        {"Fresh Name", "first-password", "second-password", "The two passwords differ."},
    };
    for (const row &r : rows) {
        // Marked before the row connects, so the wait at the end of the loop can be met only by
        // this row's hang-up and not by an earlier one in the log.
        size_t at = v.mark();
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(c.wait_text("User name: "));
        c.send("NEW\r\n");
        ASSERT_TRUE(c.wait_text("Choose a user name"));
        c.send(r.name + "\r\n");
        if (!r.password.empty()) {
            ASSERT_TRUE(c.wait_text("Choose a password")) << r.answer;
            c.send(r.password + "\r\n");
        }
        if (!r.again.empty()) {
            ASSERT_TRUE(c.wait_text("again: "));
            c.send(r.again + "\r\n");
        }
        EXPECT_TRUE(c.wait_text(r.answer)) << r.name << ": " << r.answer;
        c.close_now();
        ASSERT_TRUE(v.wait_log("dropped the connection", 5000, at));
    }
    /* Reserved words are no user's name at the login either. */
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    for (const char *name : {"sysop", "Guest", "all"}) {
        ASSERT_TRUE(c.wait_text("User name: "));
        c.send(std::string(name) + "\r\n");
        EXPECT_TRUE(c.wait_text("That name is reserved.")) << name;
    }
    // Only Grace Hopper's row is there: none of the refused registrations left anything in the
    // file.
    EXPECT_EQ(account_lines(accounts_file(v)).size(), 1u);
}

TEST(Registration, TwoCallersTakingOneNameAtOnceOnlyOneGetsIt)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    // Both callers are brought to the name prompt before either sends a name, so that the two
    // names arrive as close together as possible. They differ in case, so the host must treat a
    // name being registered as held in any spelling.
    tn_client a, b;
    for (tn_client *c : {&a, &b}) {
        ASSERT_TRUE(c->connect_to(v.port));
        ASSERT_TRUE(c->wait_text("User name: "));
        c->send("NEW\r\n");
        ASSERT_TRUE(c->wait_text("Choose a user name"));
    }
    a.send("Twin\r\n");
    b.send("tWIN\r\n");
    // wait_first gives the index of the answer that came, so 0 is the winner and 1 the loser. Two
    // connections have no fixed order between them, so either caller may win, but exactly one
    // must.
    const std::vector<std::string> answers = {"Choose a password", "Somebody else is registering that name"};
    int got_a = a.wait_first(answers), got_b = b.wait_first(answers);
    ASSERT_TRUE((got_a == 0 && got_b == 1) || (got_a == 1 && got_b == 0)) << got_a << " " << got_b;
    const std::string kept = got_a == 0 ? "Twin" : "tWIN"; /* the winner's spelling */
    tn_client &winner = got_a == 0 ? a : b;
    tn_client &loser = got_a == 0 ? b : a;
    winner.send(std::string(TEST_PASSWORD) + "\r\n");
    ASSERT_TRUE(winner.wait_text("again: "));
    winner.send(std::string(TEST_PASSWORD) + "\r\n");
    ASSERT_TRUE(winner.wait_text("Your choice: "));
    // The loser asks again only after the winner has reached the menu. The account exists by then,
    // so the answer changes from somebody registering the name to the name being taken.
    ASSERT_TRUE(loser.wait_text("Choose a user name"));
    loser.send("twin\r\n");
    EXPECT_TRUE(loser.wait_text("That name is taken."));

    /* A name held by a caller who hangs up is free again. */
    tn_client gone, next;
    ASSERT_TRUE(gone.connect_to(v.port));
    ASSERT_TRUE(gone.wait_text("User name: "));
    gone.send("NEW\r\nGhost\r\n");
    ASSERT_TRUE(gone.wait_text("Choose a password"));
    // The host has to notice the hang-up before the next caller tries the name; without this wait
    // Ghost could still be held and the registration refused.
    size_t at = v.mark();
    gone.close_now();
    ASSERT_TRUE(v.wait_log("dropped the connection", 5000, at));
    ASSERT_TRUE(next.connect_to(v.port));
    ASSERT_TRUE(next.wait_text("User name: "));
    EXPECT_TRUE(register_name(next, "Ghost", TEST_PASSWORD));

    std::vector<std::string> rows = account_lines(accounts_file(v));
    ASSERT_EQ(rows.size(), 2u);
    // Ghost registered last but is expected first: the rows are in order of name, not of
    // registration, so the twin is rows[1] in either spelling. Five characters cover the four
    // letters and the tab, which rules out a longer name.
    EXPECT_EQ(rows[1].substr(0, 5), kept + "\t") << rows[1];
}

/* Enter goes one step back through the registration: from the password to
 * the name (which is no longer held), from the name to the login. Going
 * back is no refusal, so it never uses up the caller's tries; an empty
 * user name is told what to type. */
TEST(Registration, EnterGoesBackAStepAndNeverCountsAsATry)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: "));
    c.send("\r\n");
    EXPECT_TRUE(c.wait_text("Type your user name, or NEW to register one.\r\nUser name: "));
    // Seven rounds of two Enters make 14 steps back on one connection. If going back counted as a
    // refusal, the host would end the call before the loop was done.
    const int more_than_the_tries = 7;
    for (int i = 0; i < more_than_the_tries; i++) {
        c.send("NEW\r\n");
        ASSERT_TRUE(c.wait_text("Choose a user name (2 to 30 characters; Enter to go back): ")) << i;
        c.send("Backer\r\n");
        ASSERT_TRUE(c.wait_text("Choose a password (8 to 128 characters; Enter to go back): ")) << i;
        c.send("\r\n");
        ASSERT_TRUE(c.wait_text("\r\nChoose a user name (2 to 30 characters; Enter to go back): ")) << i;
        c.send("\r\n");
        ASSERT_TRUE(c.wait_text("\r\nUser name: ")) << i;
    }
    /* Back at the name, the caller holds it no longer: another caller takes
     * it meanwhile. */
    c.send("NEW\r\nBacker\r\n");
    ASSERT_TRUE(c.wait_text("Choose a password"));
    c.send("\r\n");
    ASSERT_TRUE(c.wait_text("Choose a user name"));
    tn_client other;
    ASSERT_TRUE(other.connect_to(v.port));
    ASSERT_TRUE(other.wait_text("User name: "));
    EXPECT_TRUE(register_name(other, "Backer", TEST_PASSWORD));
    // This caller was already at the name prompt when the other one finished registering, so the
    // name must be checked when it is typed, not when the prompt is shown.
    c.send("Backer\r\n");
    EXPECT_TRUE(c.wait_text("That name is taken."));
    c.send("Forward\r\n");
    ASSERT_TRUE(c.wait_text("Choose a password"));
    c.send(std::string(TEST_PASSWORD) + "\r\n");
    ASSERT_TRUE(c.wait_text("again: "));
    c.send(std::string(TEST_PASSWORD) + "\r\n");
    EXPECT_TRUE(c.wait_text("Hello, Forward."));
}

TEST(Login, EachWrongPasswordPausesLongerAndTheThirdEndsTheCall)
{
    struct row {
        std::vector<std::string> args;
        double first_pause; /* seconds; each next pause is twice as long */
        int failures;       /* how many the row makes */
    };
    // The first row passes no option and so checks the default pause of 1 s. The second makes all
    // three failures, with pauses of 0.4, 0.8 and 1.6 s.
    const row rows[] = {
        {{}, 1.0, 1},
        {{"--fail-delay", "0.4"}, 0.4, 3},
    };
    for (const row &r : rows) {
        vantord_proc v;
        ASSERT_TRUE(v.start(r.args));
        make_account(v, "Victim");
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(c.wait_text("User name: "));
        double pause = r.first_pause;
        for (int i = 1; i <= r.failures; i++, pause *= 2) {
            c.send("Victim\r\n");
            ASSERT_TRUE(c.wait_text("Password: "));
            c.send("guess number " + std::to_string(i) + "\r\n");
            ASSERT_TRUE(c.wait_text("Wrong password.\r\n"));
            auto failed_at = std::chrono::steady_clock::now();
            /* What is typed during the pause is dropped, so guesses cannot be
             * queued up behind it. */
            c.send("Victim\r\n" + std::string(TEST_PASSWORD) + "\r\n");
            // The third failure ends the call, but its goodbye too comes only after the pause, so
            // all three failures are timed in the same way.
            const std::string next = i < 3 ? "User name: " : "Too many failed logins; goodbye.";
            ASSERT_TRUE(c.wait_text(next, 10000)) << i;
            double took = seconds_since(failed_at);
            /* The host keeps time in whole milliseconds. */
            EXPECT_GE(took, pause - 0.01) << "failure " << i;
            // The upper bound is the length of the next pause, so a host that doubled too early
            // would fail. For the second failure at --fail-delay 0.4 the pause is 0.8 s, and the
            // time taken must be at least 0.79 s and below 1.6 s.
            EXPECT_LT(took, pause * 2) << "failure " << i;
            // Had the name typed during the pause been kept, it would answer the new user name
            // prompt and a password prompt would follow at once. Listening for 300 ms shows that
            // none does.
            EXPECT_EQ(c.text_for(300).find("Password: "), std::string::npos) << "failure " << i;
        }
        if (r.failures == 3) {
            EXPECT_TRUE(c.wait_closed());
            EXPECT_TRUE(v.wait_log("hang-up: 3 failed logins"));
        }
        EXPECT_TRUE(v.wait_log("login failed: wrong password for Victim from 127.0.0.1"));
    }
}

TEST(Login, TenFailuresWithinTheWindowLockTheNameForTheLockTime)
{
    vantord_proc v;
    // The window of 60 s is far longer than the ten failures take, so all of them count, while the
    // lock of 2 s is short enough to wait out below.
    ASSERT_TRUE(v.start({"--fail-delay", "0.01", "--lock-window", "60", "--lock-time", "2"}));
    make_account(v, "Target");
    make_account(v, "Bystander");
    fail_logins(v, "Target", 9);
    EXPECT_EQ(v.log().find("locked"), std::string::npos);
    // The tenth failure uses another case than the first nine. It must still add to the same
    // count, and the log must give the name as it was registered.
    fail_logins(v, "target", 1);
    ASSERT_TRUE(v.wait_log("login name Target locked for 2 s after 10 failed logins"));
    auto locked_at = std::chrono::steady_clock::now();

    /* Locked: even the right password is not asked for. */
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: "));
    c.send("Target\r\n");
    EXPECT_TRUE(c.wait_text("That name is locked for a while"));
    EXPECT_TRUE(v.wait_log("login refused: Target from 127.0.0.1: the name is locked"));
    // The same connection, from the same address, can still log in under another name: the lock is
    // on the name and not on the caller.
    ASSERT_TRUE(try_password(c, "Bystander", TEST_PASSWORD, "Your choice: "));
    c.send("g\r\n");
    ASSERT_TRUE(c.wait_closed());

    // locked_at was taken after the log line was seen, so the lock had already begun, and 2.1 s
    // from then is past its 2 s.
    ASSERT_TRUE(eventually([&] { return seconds_since(locked_at) > 2.1; }, 3000));
    tn_client after;
    ASSERT_TRUE(after.connect_to(v.port));
    EXPECT_TRUE(try_password(after, "Target", TEST_PASSWORD, "Your choice: "));
}

TEST(Login, FailuresOlderThanTheWindowDoNotCount)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--fail-delay", "0.01", "--lock-window", "2"}));
    make_account(v, "Target");
    fail_logins(v, "Target", 1);
    // Taken after the failure itself, so once 2.1 s have passed that failure is surely older than
    // the window of 2 s.
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return seconds_since(first) > 2.1; }, 3000));
    // Ten failures have now been made in all, but only these nine are inside the window, so the
    // right password must still be accepted.
    fail_logins(v, "Target", 9);
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    EXPECT_TRUE(try_password(c, "Target", TEST_PASSWORD, "Your choice: "));
    EXPECT_EQ(v.log().find("locked"), std::string::npos);
    c.close_now();
    // This makes ten within the window, and the name must lock although a good login came in
    // between: a success does not clear the count. The nine failures, the login and this one must
    // all fit into 2 s, so a longer --fail-delay would break the test.
    fail_logins(v, "Target", 1);
    EXPECT_TRUE(v.wait_log("login name Target locked"));
}

TEST(Accounts, NoPasswordOrHashInTheLogOrAnythingSent)
{
    scratch_dir dir;
    const std::string log_path = dir.path + "/host.log";
    vantord_proc v;
    ASSERT_TRUE(v.start({"--log", log_path, "--fail-delay", "0.01"}));
    // Strings this unusual cannot turn up in a log or a screen by chance, so each match found
    // below is a leak.
    const std::string good = "Zebra-Quilt-9481", wrong = "Yak-Pumpkin-7712", mismatch = "Otter-Lamp-5530",
                      as_name = "Walrus-Tango-3319";
    // The clients are kept to the end of the test, because what each of them received is searched
    // after the host has stopped.
    std::vector<tn_client> cs(4);
    for (tn_client &c : cs)
        ASSERT_TRUE(c.connect_to(v.port));

    ASSERT_TRUE(cs[0].wait_text("User name: "));
    ASSERT_TRUE(register_name(cs[0], "Keeper", good));
    cs[0].send("g\r\n");
    ASSERT_TRUE(cs[0].wait_closed());

    ASSERT_TRUE(try_password(cs[1], "Keeper", wrong, "Wrong password."));
    ASSERT_TRUE(try_password(cs[1], "Keeper", good, "Your choice: "));

    /* A password typed at the name prompt by mistake, and a registration
     * whose two passwords differ. */
    ASSERT_TRUE(cs[2].wait_text("User name: "));
    cs[2].send(as_name + "\r\n");
    ASSERT_TRUE(cs[2].wait_text("There is no user of that name"));
    ASSERT_TRUE(cs[3].wait_text("User name: "));
    cs[3].send("NEW\r\nCareless\r\n" + good + "\r\n");
    ASSERT_TRUE(cs[3].wait_text("again: "));
    cs[3].send(mismatch + "\r\n");
    ASSERT_TRUE(cs[3].wait_text("The two passwords differ."));
    for (tn_client &c : cs)
        c.text_for(100);
    // The host is stopped before the logs are read, so nothing it writes on its way out escapes
    // the search.
    ASSERT_EQ(WEXITSTATUS(v.stop()), 0);

    std::vector<std::string> rows = account_lines(accounts_file(v));
    // Only Keeper has a row: the registration with two differing passwords was not saved.
    ASSERT_EQ(rows.size(), 1u);
    std::string hash = rows[0].substr(rows[0].find('\t') + 1);
    hash = hash.substr(0, hash.find('\t'));
    ASSERT_GT(hash.size(), 20u);
    // From the last $ on, this is the final part of the hash without the settings and salt before
    // it: $y$j9T$a$b would give $b. Searching for it as well finds a leak of that part alone.
    const std::string salted = hash.substr(hash.rfind('$'));

    const std::string file_log = read_file(log_path);
    // This shows that the log file was really written and read; the searches below would pass on
    // an empty text.
    ASSERT_NE(file_log.find("login failed: wrong password for Keeper"), std::string::npos) << file_log;
    struct place {
        std::string what, text;
        int echoes_names; /* a caller sees the name it types, whatever it is */
    };
    // The password typed at the name prompt is echoed to its own caller like any name, so for the
    // clients only the other secrets are searched; in the two logs it must not appear either.
    std::vector<place> seen = {{"log file", file_log, 0}, {"standard output", v.log(), 0}};
    for (size_t i = 0; i < cs.size(); i++)
        seen.push_back({"client " + std::to_string(i), cs[i].raw, 1});
    for (const place &p : seen) {
        for (const std::string &secret : {good, wrong, mismatch, hash, salted})
            EXPECT_EQ(p.text.find(secret), std::string::npos) << secret << " in the " << p.what;
        if (!p.echoes_names) {
            EXPECT_EQ(p.text.find(as_name), std::string::npos) << as_name << " in the " << p.what;
        }
    }
    EXPECT_EQ(read_file(accounts_file(v)).find(good), std::string::npos);
}

TEST(Accounts, DamagedLinesAreReportedSkippedAndKeptInACopy)
{
    scratch_dir dir;
    const std::string state = dir.path + "/state", file = state + "/accounts";
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state}));
        make_account(v, "Good One");
        ASSERT_EQ(WEXITSTATUS(v.stop()), 0);
    }
    struct row {
        std::string text;
        std::string reason;
    };
    // The name holds a NUL, so a std::string made from the bare pointer would end at "Nul". The
    // row is built with its size instead, less one for the terminator.
    const char nul_line[] = "Nul\0Byte\t$y$j9T$a$b\t1\t2\t0\tauto\ty\tscreen";
    // Except for the two rows with too few fields, each row breaks one thing in an otherwise valid
    // old row of 8 fields. The numbers lie just below their minimum: width 19 where 20 is the
    // least, page length 4 where 5 is. The last row repeats Good One in another case, so it must
    // come after that account to be the duplicate.
    const row rows[] = {
        {"no tabs at all", "it does not have 9 fields (or 8, as older files have)"},
        {"Short\t$y$j9T$a$b\t1\t2\t0\tauto\ty", "it does not have 9 fields (or 8, as older files have)"},
        {"X\t$y$j9T$a$b\t1\t2\t0\tauto\ty\tscreen", "the user name is not valid"},
        {"Plain Text\tpassword1\t1\t2\t0\tauto\ty\tscreen", "the password hash is not valid"},
        {"Bad Time\t$y$j9T$a$b\t-1\t2\t0\tauto\ty\tscreen", "a time is not valid"},
        {"Bad Width\t$y$j9T$a$b\t1\t2\t19\tauto\ty\tscreen", "the width is not valid"},
        {"Bad Ansi\t$y$j9T$a$b\t1\t2\t0\tmaybe\ty\tscreen", "the ANSI setting is not valid"},
        {"Bad Feed\t$y$j9T$a$b\t1\t2\t0\ton\tx\tscreen", "the line feed setting is not valid"},
        {"Bad Page\t$y$j9T$a$b\t1\t2\t0\toff\tn\t4", "the page length is not valid"},
        {std::string(nul_line, sizeof nul_line - 1), "it holds a NUL byte"},
        {"good one\t$y$j9T$a$b\t1\t2\t0\tauto\ty\tscreen", "an earlier line has the same user name"},
    };
    std::string damaged = read_file(file);
    ASSERT_EQ(damaged.find("# "), 0u);
    int first_damaged = 3; /* after the comment and Good One */
    for (const row &r : rows)
        damaged += r.text + "\n";
    // This row is valid in two ways that are easy to lose: it has the 8 fields of an older file,
    // and it ends the file without a newline. With Good One it makes the 2 accounts expected
    // below.
    damaged += "Also Good\t$y$j9T$abc$def\t1\t2\t100\ton\tn\t20";
    {
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(damaged.data(), 1, damaged.size(), f);
        fclose(f);
    }

    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", state}));
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
        EXPECT_TRUE(v.wait_log("accounts file line " + std::to_string(first_damaged + static_cast<int>(i)) +
                               " is damaged (" + rows[i].reason + "); skipped"))
            << rows[i].reason;
    ASSERT_TRUE(v.wait_log("11 damaged lines skipped; the file as it was is kept as " + state + "/accounts.damaged-"));
    EXPECT_TRUE(v.wait_log("L- 2 accounts in " + state));
    // The end of the copy's name is not known beforehand, so the path is taken from the log: 8 is
    // the length of "kept as ", and the path runs to the end of that line.
    size_t at = v.log().find("kept as ") + 8;
    const std::string copy = v.log().substr(at, v.log().find('\n', at) - at);
    EXPECT_EQ(read_file(copy), damaged);
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    /* A login rewrites the file: the damaged lines are gone from it, not from
     * the copy. */
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(try_password(c, "Good One", TEST_PASSWORD, "Your choice: "));
    // The rewrite may come after the menu is shown, so the file is polled. It held 13 rows before
    // and is left with the two good ones.
    EXPECT_TRUE(eventually([&] { return account_lines(file).size() == 2; }));
    // The rewrite puts the rows in order of name, so Also Good moves ahead of Good One, and it
    // brings the older row up to 9 fields by adding y.
    EXPECT_EQ(account_lines(file)[0], "Also Good\t$y$j9T$abc$def\t1\t2\t100\ton\tn\t20\ty");
    EXPECT_EQ(account_lines(file)[1].rfind("Good One\t$y$", 0), 0u);
    EXPECT_EQ(read_file(copy), damaged);
}

TEST(Accounts, ACrashBetweenWriteAndRenameLeavesTheOldFile)
{
    scratch_dir dir;
    const std::string state = dir.path + "/state", file = state + "/accounts";
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state}));
        make_account(v, "First");
        ASSERT_EQ(WEXITSTATUS(v.stop()), 0);
    }
    const std::string before = read_file(file);
    ASSERT_NE(before.find("First\t"), std::string::npos);
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state, "--crash-before-rename"}));
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(c.wait_text("User name: "));
        // All four answers go out at once, without waiting for the prompts; the host is expected
        // to die while saving the account, so there is no menu to wait for.
        c.send("NEW\r\nSecond\r\n" + std::string(TEST_PASSWORD) + "\r\n" + TEST_PASSWORD + "\r\n");
        int status = v.wait_exit(10000);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    /* The new file was written in full, beside the old one. */
    EXPECT_NE(read_file(state + "/accounts.tmp").find("Second\t"), std::string::npos);
    // The old file must be the same byte for byte: until the rename, nothing may touch it.
    EXPECT_EQ(read_file(file), before);

    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", state}));
    EXPECT_TRUE(v.wait_log("L- 1 account in "));
    // The next start must drop the leftover file, not take it over: Second is gone, and First is
    // the one account loaded.
    EXPECT_NE(access((state + "/accounts.tmp").c_str(), F_OK), 0);
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    EXPECT_TRUE(try_password(c, "First", TEST_PASSWORD, "Your choice: "));
}

TEST(Settings, KeptInTheAccountAndPutToWork)
{
    scratch_dir dir;
    const std::string state = dir.path + "/state";
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state}));
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(login(c, "Picky"));
        bbs_segment *seg = segment();
        EXPECT_EQ(seg->acnt[0].width, 80);
        EXPECT_EQ(seg->user[0].ansi, 1);
        struct row {
            std::string typed;
            std::string shown;
        };
        // The rows are one session and depend on their order. The ANSI setting starts as auto, so
        // the first a turns it on and the second off. After the refused 19 and 4, the next row
        // answers the same question again without reopening it.
        const row rows[] = {
            {"s", "W  Width: the terminal's (80 columns)"},
            {"w", "Width in columns"},
            {"19", "A width is 20 to 255 columns, or 0."},
            {"100", "W  Width: 100 columns"},
            {"a", "A  ANSI: on (on now)"},
            {"a", "A  ANSI: off (off now)"},
            {"l", "L  Line feeds after carriage returns: off"},
            {"p", "Lines per page"},
            {"4", "A page is 5 to 255 lines, 0 for none, or S."},
            {"10", "P  Page length: 10 lines"},
            {"q", "Main menu"},
        };
        for (const row &r : rows) {
            c.send(r.typed + "\r\n");
            EXPECT_TRUE(c.wait_text(r.shown)) << r.typed;
        }
        ASSERT_TRUE(c.wait_text("Your choice: "));
        EXPECT_EQ(seg->acnt[0].width, 100);
        EXPECT_EQ(seg->user[0].ansi, 0);
        EXPECT_EQ(seg->acnt[0].linefeed, 'n');
        EXPECT_EQ(seg->user[0].pagelen, 10);
        ASSERT_EQ(WEXITSTATUS(v.stop()), 0);
    }
    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", state}));
    tn_client c;
    // The terminal now reports another width than before, so the 100 found after the login can
    // only come from the account.
    c.width = 132;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Picky"));
    bbs_segment *seg = segment();
    EXPECT_EQ(seg->acnt[0].width, 100);
    EXPECT_EQ(seg->user[0].ansi, 0);
    EXPECT_EQ(seg->acnt[0].linefeed, 'n');
    EXPECT_EQ(seg->user[0].pagelen, 10);
    std::vector<std::string> rows = account_lines(v.state + "/accounts");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("\t100\toff\tn\t10"), std::string::npos) << rows[0];

    // Width 0 and page length S hand both settings back to the terminal. The width becomes 132 at
    // once, without a new login, which also shows that the host had learned the terminal's width
    // while the saved one was in force.
    c.send("s\r\nw\r\n0\r\np\r\ns\r\n");
    ASSERT_TRUE(c.wait_text("P  Page length: the screen's (24 lines)"));
    EXPECT_EQ(seg->acnt[0].width, 132);
}

TEST(Accounts, OneStateDirectoryServesOneHost)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    /* A second host, in an IPC namespace of its own so that the running one
     * does not stop it first; one that started anyway ends after 10 s. */
    program_options o;
    // The refusal is searched for in r.out, so the program's standard error has to be merged into
    // it.
    o.merge_err = true;
    o.timeout_ms = 10000;
    // Port 0 lets the system choose a free port, so the second host cannot fail over the address.
    // With IPC separate as well, the state directory is all that the two hosts contend for.
    program_result r =
        run_program({"unshare", "--ipc", build_path("host/vantord"), "--listen", "127.0.0.1:0", "--state", v.state}, o);
    EXPECT_TRUE(r.exited_with(1)) << r.out;
    EXPECT_NE(r.out.find("the state directory " + v.state + " is in use by another vantord"), std::string::npos)
        << r.out;
}
