/* Callers who mean harm, each on a vantord of its own: what they can make
 * the host keep, what they can make it miss, and what they can slip into
 * the typed text. */
#include "vantord_runner.h"

#include "program.h"

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe';

/* The resident memory of a process in KiB, 0 when it cannot be read. */
static long rss_kib(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    // A line such as "VmRSS:     5120 kB" gives 5120: the prefix is six characters long, and atol
    // skips the blanks and stops at the unit.
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return 0;
}

TEST(Hostile, ARepeatedRequestIsRefusedOnce)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: "));
    std::string again;
    // DO asks the host to use an option and is refused with WONT; WILL offers it one and is
    // refused with DONT. The two requests name different options so that each refusal can be
    // counted apart.
    for (int i = 0; i < 50; i++)
        again += std::string{IAC, DO, '\x63', IAC, WILL, '\x62'};
    c.send(again);
    // A fixed half second, not a wait for some text: the failure would be a second refusal, and
    // only time can show that none comes.
    c.text_for(500);
    const std::string wont = {IAC, WONT, '\x63'}, dont = {IAC, DONT, '\x62'};
    // The first and last match are at the same place when there is one refusal, but also when
    // there is none (npos both times), so the next check is needed too.
    EXPECT_EQ(c.raw.find(wont), c.raw.rfind(wont)) << "one WONT for fifty DOs";
    EXPECT_NE(c.raw.find(wont), std::string::npos);
    EXPECT_EQ(c.raw.find(dont), c.raw.rfind(dont)) << "one DONT for fifty WILLs";
    EXPECT_NE(c.raw.find(dont), std::string::npos);
}

TEST(Hostile, ANegotiationFloodThatIsNeverReadIsCutOffAndMemoryStaysBounded)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    long start_kib = rss_kib(v.pid);
    /* Turning ECHO off and on again makes the host answer every time; the
     * client never reads the answers. */
    std::string burst;
    // Nine bytes a round make a burst of 36,864 bytes.
    for (int i = 0; i < 4096; i++)
        burst += std::string{IAC, DONT, '\x01', IAC, DO, '\x01', IAC, DO, '\x63'};
    long most_kib = 0;
    bool cut = false;
    for (long long end = ms_now() + 10000; ms_now() < end && !cut;) {
        // MSG_DONTWAIT keeps the test from hanging once the socket buffer is full, and
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the test program.
        ssize_t n = ::send(c.fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN only says that the buffer is full for now; another error, such as EPIPE or
        // ECONNRESET, is taken as the host having cut the connection.
        cut = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        // Sampled on each pass because memory may fall again after the cut; a single reading at
        // the end could miss the peak.
        most_kib = std::max(most_kib, rss_kib(v.pid));
        usleep(2000);
    }
    EXPECT_TRUE(cut) << "the host kept the connection open";
    EXPECT_LT(most_kib, 64 * 1024) << "from " << start_kib << " KiB at the start";
    EXPECT_TRUE(v.wait_log("reads nothing: "));
    /* The caller never logged in: it held no line, only its lobby slot. */
    EXPECT_EQ(v.log().find("L0 "), std::string::npos) << v.log();
}

TEST(Hostile, AHangUpIsSeenWhateverTypedLinesWait)
{
    vantord_proc v;
    // The door is a sleep that never reads its input, so the typed lines have nowhere to go. The
    // short grace and kill step let the line come free within the two seconds allowed below.
    ASSERT_TRUE(v.start({"--door", "Q:Quiet:/bin/sleep 600", "--grace", "0.5", "--kill-step", "0.2"}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Typist"));
    c.send("q\r\n");
    // Lines sent before the door has started would be taken as menu input instead of waiting for
    // the door.
    ASSERT_TRUE(eventually([] { return segment()->user[0].state == STATE_DOOR; }));
    std::string lines;
    for (int i = 0; i < 100; i++)
        lines += "line " + std::to_string(i) + "\r\n";
    c.send(lines);
    size_t at = v.mark();
    long long closed = ms_now();
    c.close_now();
    ASSERT_TRUE(v.wait_log("L0 line free", 5000, at));
    EXPECT_LE(ms_now() - closed, 2000);
    EXPECT_NE(v.log().find("L0 hang-up: 127.0.0.1:", at), std::string::npos);
    expect_pools_clean();
}

TEST(Hostile, AnOversizedTerminalTypeIsDroppedWholeAndTheCallerStays)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    // 20,480 bytes of one letter, so that any piece leaking into the dialogue or the log is found
    // by looking for "XXXX".
    c.ttype = std::string(20 * 1024, 'X');
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: ", 5000));
    EXPECT_TRUE(v.wait_log("telnet: a subnegotiation of "));
    // A registration taken as far as the password prompt shows that input after the oversized type
    // is still read correctly.
    c.send("NEW\r\n");
    ASSERT_TRUE(c.wait_text("Choose a user name"));
    c.send("Left Alone\r\n");
    EXPECT_TRUE(c.wait_text("Choose a password"));
    EXPECT_EQ(c.text.find("XXXX"), std::string::npos) << "none of the type reached the typed text";
    EXPECT_EQ(v.log().find("XXXX"), std::string::npos);
}

TEST(Hostile, PasswordsAndNamesBeyondAsciiArriveAsTyped)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    // The name starts with a two-byte UTF-8 letter. The password is nine such letters and eight
    // digits, 26 bytes in all. The digits stand in a literal of their own because a hex escape
    // would otherwise swallow them.
    const std::string name = "\xc3\x89lodie", password = "\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab\xc3\xa0\xc3\xa2\xc3\xa4"
                                                       "\xc3\xb6\xc3\xbc"
                                                       "12345678";
    {
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(c.wait_text("User name: "));
        ASSERT_TRUE(register_name(c, name, password));
        EXPECT_NE(c.text.find("Hello, " + name + "."), std::string::npos);
    }
    struct row {
        std::string password;
        std::string answer;
    };
    // The second row is what remains of the password if every byte beyond ASCII is lost. Were the
    // host to strip those bytes, it would let this one in as well.
    const row rows[] = {{password, "Your choice: "}, {"12345678", "Wrong password."}};
    for (const row &r : rows) {
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(c.wait_text("User name: "));
        c.send(name + "\r\n");
        ASSERT_TRUE(c.wait_text("Password: "));
        c.send(r.password + "\r\n");
        EXPECT_TRUE(c.wait_text(r.answer)) << r.answer;
    }
}

TEST(Hostile, WrongPasswordsFromOneAddressDoNotLockTheOwnerOutElsewhere)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--fail-delay", "0.01"}));
    {
        tn_client owner;
        ASSERT_TRUE(owner.connect_to(v.port));
        ASSERT_TRUE(login(owner, "Owner"));
    }
    std::vector<tn_client> guessers(4);
    for (tn_client &g : guessers)
        ASSERT_TRUE(g.connect_to(v.port));
    // Four callers in three rounds can make twelve guesses, two more than the ten that lock the
    // name.
    for (int round = 0; round < 3; round++) {
        for (tn_client &g : guessers) {
            ASSERT_TRUE(g.wait_text("User name: "));
            g.send("Owner\r\n");
        }
        for (size_t i = 0; i < guessers.size(); i++) {
            // The result is the index of the text that came, or negative for neither. Once the
            // lock is on, index 1 is a proper answer and no guess is sent.
            int got = guessers[i].wait_first({"Password: ", "That name is locked"});
            ASSERT_GE(got, 0) << "round " << round;
            if (got == 0)
                guessers[i].send("guess " + std::to_string(round) + "-" + std::to_string(i) + "\r\n");
        }
    }
    ASSERT_TRUE(v.wait_log("login name Owner locked for 900 s after 10 failed logins from 127.0.0.1"));
    tn_client again;
    ASSERT_TRUE(again.connect_to(v.port));
    ASSERT_TRUE(again.wait_text("User name: "));
    again.send("Owner\r\n");
    EXPECT_TRUE(again.wait_text("That name is locked")) << "locked for the guessers' address";

    tn_client owner;
    ASSERT_TRUE(owner.connect_from("127.0.0.2", v.port));
    ASSERT_TRUE(owner.wait_text("User name: "));
    owner.send("Owner\r\n");
    ASSERT_TRUE(owner.wait_text("Password: "));
    owner.send(std::string(TEST_PASSWORD) + "\r\n");
    EXPECT_TRUE(owner.wait_text("Your choice: "));
    EXPECT_TRUE(v.wait_log("login: Owner (127.0.0.2:"));
}

TEST(Hostile, SlowCallersWhoNeverLogInLeaveLinesForRealOnes)
{
    vantord_proc v;
    // The cap of two for each address is below the four for all, so one address cannot use up the
    // login places. The lines, eight of them, are not what runs short.
    ASSERT_TRUE(v.start({"--lines", "8", "--max-login-per-ip", "2", "--max-logins", "4", "--login-idle", "2"}));
    std::vector<tn_client> slow(8);
    int held = 0, turned_away = 0;
    for (tn_client &s : slow) {
        ASSERT_TRUE(s.connect_to(v.port));
        int got = s.wait_first({"User name: ", "Too many callers are logging in from your address"});
        // Each comparison adds 0 or 1. A caller who got neither text counts in neither sum, and
        // the totals of 2 and 6 then fail.
        held += got == 0;
        turned_away += got == 1;
        s.send("x");
    }
    EXPECT_EQ(held, 2);
    EXPECT_EQ(turned_away, 6);
    EXPECT_TRUE(v.wait_log("refused: 2 callers from 127.0.0.1 are logging in already"));

    tn_client real;
    ASSERT_TRUE(real.connect_from("127.0.0.2", v.port));
    ASSERT_TRUE(real.wait_text("User name: "));
    EXPECT_TRUE(register_name(real, "Real Caller", TEST_PASSWORD));

    /* The slow ones typed a key and never a line: they go at the short
     * time-out of the login, long before its full time. */
    EXPECT_TRUE(v.wait_log("hang-up: nothing typed at the login", 4000));
    for (tn_client &s : slow)
        EXPECT_TRUE(s.wait_closed(4000));
}

TEST(Hostile, IpcKeysTakenByAnotherUserAreNeverAdopted)
{
    int out = -1;
    // Changing to another user needs root, so this test must run as root. The squatter holds the
    // keys as uid 65534, while the hosts below run as 65533 and then as root.
    pid_t squatter = spawn_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    build_path("tests/host/helpers/ipc_squatter")},
                                   &out);
    ASSERT_GT(squatter, 0);
    std::string said;
    // A pipe may deliver the word in pieces, so the output is gathered until "ready" is complete;
    // only then are the keys known to be taken.
    ASSERT_TRUE(eventually([&] {
        char buf[64];
        ssize_t n = read(out, buf, sizeof buf);
        if (n > 0)
            said.append(buf, static_cast<size_t>(n));
        return said.find("ready") != std::string::npos;
    })) << said;

    /* A host run by another user refuses at once, and says who holds the
     * keys and how they go. */
    scratch_dir d;
    // The host runs as uid 65533 and must be able to pass through the scratch directory, while the
    // state directory inside belongs to that user alone.
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    const std::string state = d.file("state");
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(chown(state.c_str(), 65533, 65533), 0);
    program_options o;
    o.merge_err = true;
    o.timeout_ms = 10000;
    program_result r = run_program({"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups",
                                    build_path("host/vantord"), "--listen", "127.0.0.1:0", "--state", state},
                                   o);
    EXPECT_TRUE(r.exited_with(1)) << r.out;
    EXPECT_NE(r.out.find("the IPC key 6487 is taken by a semaphore set of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(uid 65534) with mode 0666"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ipcrm -S 6487 -M 6486"), std::string::npos) << r.out;

    /* The same host in an IPC namespace of its own, as the service unit's
     * PrivateIPC=yes gives it, never sees the squatter's keys: it starts. */
    int own_out = -1;
    // The namespace is made before setpriv gives up root, because making one needs privilege. Both
    // tools replace themselves with the next program, so own ends up as the host's pid and the
    // SIGTERM below reaches the host.
    pid_t own = spawn_program({"unshare", "--ipc", "setpriv", "--reuid=65533", "--regid=65533", "--clear-groups",
                               build_path("host/vantord"), "--listen", "127.0.0.1:0", "--state", state},
                              &own_out);
    ASSERT_GT(own, 0);
    std::string log;
    bool started = eventually([&] {
        char buf[512];
        ssize_t n = read(own_out, buf, sizeof buf);
        if (n > 0)
            log.append(buf, static_cast<size_t>(n));
        return log.find(" listening on 127.0.0.1 port ") != std::string::npos;
    });
    kill(own, SIGTERM);
    waitpid(own, nullptr, 0);
    close(own_out);
    // Checked only after the host has been stopped and reaped, so a failure leaves no process
    // behind.
    EXPECT_TRUE(started) << log;

    /* Root takes the keys back from a squatter that is no BBS, and says so. */
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    EXPECT_TRUE(v.wait_log("removed the semaphore set with key 6487 of "));
    EXPECT_TRUE(v.wait_log("removed the shared segment with key 6486 of "));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    EXPECT_TRUE(login(c, "After Squat"));
    // The squatter lives until here, so the keys were taken back while their holder was still
    // running.
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    close(out);
}

TEST(Hostile, TheLogFileIsNotForEveryLocalUser)
{
    scratch_dir d;
    vantord_proc v;
    ASSERT_TRUE(v.start({"--log", d.file("vantord.log")}));
    struct stat st;
    ASSERT_EQ(stat(d.file("vantord.log").c_str(), &st), 0);
    // The mask drops the file type bits. 0640 lets the owner write, the group read, and others do
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
