/* vantord's SSH side, with the real OpenSSH client: logging in with either
 * password method, registering through NEW, the failed-login rules, the
 * host key across restarts, the terminal, and clients that misbehave. */
#include "occurrences.h"
#include "program.h"
#include "ssh_client.h"

#include <sys/stat.h>
#include <unistd.h>

/* A wrong password of the tests. */
static const char WRONG_PASSWORD[] = "not the one 77";

/* vantord taking SSH callers, with a registered caller "Ann Ssh". */
class Ssh : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(v.start(args()));
        ASSERT_GT(port = ssh_port_of(v), 0);
        ASSERT_TRUE(account_by_telnet(v.port, "Ann Ssh"));
    }
    virtual std::vector<std::string> args() { return {"--ssh", "127.0.0.1:0", "--fail-delay", "0.2"}; }
    vantord_proc v;
    int port = 0;
};

TEST_F(Ssh, EitherPasswordMethodLandsAtTheMenuWithNoSecondPrompt)
{
    for (const char *methods : {"keyboard-interactive", "password"}) {
        SCOPED_TRACE(methods);
        ssh_settings s;
        s.methods = methods;
        s.width = 100;
        s.height = 30;
        ssh_client c;
        size_t from = v.mark();
        ASSERT_TRUE(ssh_login(c, port, "ann ssh", TEST_PASSWORD, s));
        EXPECT_NE(c.text.find("Hello, Ann Ssh."), std::string::npos);
        EXPECT_EQ(c.text.find("User name: "), std::string::npos);
        EXPECT_TRUE(v.wait_log("login: Ann Ssh (127.0.0.1:", 5000, from));
        EXPECT_EQ(segment()->acnt[0].width, 100);
        EXPECT_EQ(segment()->user[0].pagelen, 30);
        EXPECT_EQ(segment()->user[0].ansi, 1);
        c.send("g\r");
        EXPECT_TRUE(c.wait_text("Goodbye, Ann Ssh."));
        EXPECT_EQ(c.wait_exit(), 0);
        ASSERT_TRUE(eventually([] { return segment()->user[0].state == 0; }));
    }
}

TEST_F(Ssh, ANameInUseOnAnotherLineIsAskedForAgain)
{
    tn_client t;
    ASSERT_TRUE(t.connect_to(v.port));
    ASSERT_TRUE(login(t, "Ann Ssh"));
    ssh_client c;
    ASSERT_TRUE(c.connect_ssh(port, "Ann Ssh"));
    ASSERT_TRUE(c.wait_text("assword: ", 10000));
    c.send(std::string(TEST_PASSWORD) + "\n");
    EXPECT_TRUE(c.wait_text("That name is in use on line 0."));
    EXPECT_TRUE(c.wait_text("User name: "));
    EXPECT_EQ(segment()->user[1].state, STATE_LOGIN);
}

TEST_F(Ssh, NewInAnyCaseRegistersAnAccountTelnetCanUse)
{
    ssh_client c;
    ASSERT_TRUE(c.connect_ssh(port, "nEw"));
    ASSERT_TRUE(c.wait_text("Choose a user name", 10000));
    EXPECT_EQ(c.text.find("assword"), std::string::npos);
    c.send("Bea Ssh\r");
    ASSERT_TRUE(c.wait_text("Choose a password"));
    c.send("bea's secret 1\r");
    ASSERT_TRUE(c.wait_text("again: "));
    c.send("bea's secret 1\r");
    ASSERT_TRUE(c.wait_text("Your choice: "));
    EXPECT_TRUE(v.wait_log("new account: Bea Ssh from 127.0.0.1"));
    c.send("g\r");
    EXPECT_EQ(c.wait_exit(), 0);

    tn_client t;
    ASSERT_TRUE(t.connect_to(v.port));
    ASSERT_TRUE(t.wait_text("User name: "));
    t.send("Bea Ssh\r\n");
    ASSERT_TRUE(t.wait_text("Password: "));
    t.send("bea's secret 1\r\n");
    EXPECT_TRUE(t.wait_text("Hello, Bea Ssh."));
}

TEST_F(Ssh, ThirdWrongPasswordDisconnectsAfterGrowingPauses)
{
    for (const char *methods : {"keyboard-interactive", "password"}) {
        SCOPED_TRACE(methods);
        ssh_settings s;
        s.methods = methods;
        s.password_prompts = 5; /* the host, not the client, must stop at 3 */
        ssh_client c;
        size_t from = v.mark();
        size_t fails_before = occurrences(v.log(), "login failed: wrong password for Ann Ssh");
        ASSERT_TRUE(c.connect_ssh(port, "Ann Ssh", s));
        ASSERT_TRUE(c.wait_text("assword: ", 10000));
        std::vector<long long> waited;
        for (int i = 0; i < 3; i++) {
            long long sent = ms_now();
            c.send(std::string(WRONG_PASSWORD) + "\n");
            int next = c.wait_first({"assword: ", "too many authentication failures"}, 10000);
            waited.push_back(ms_now() - sent);
            ASSERT_EQ(next, i < 2 ? 0 : 1) << "after wrong password " << i + 1;
        }
        EXPECT_NE(c.wait_exit(), 0);
        EXPECT_EQ(c.text.find("assword: ", c.cursor), std::string::npos) << "a fourth prompt";
        /* 0.2 s, 0.4 s, 0.8 s. */
        EXPECT_GE(waited[0], 200);
        EXPECT_GE(waited[1], 400);
        EXPECT_GE(waited[2], 800);
        EXPECT_TRUE(v.wait_log("ended before logging in: the host ended the login", 5000, from));
        EXPECT_EQ(occurrences(v.log(), "login failed: wrong password for Ann Ssh") - fails_before, 3u);
    }
}

TEST_F(Ssh, ThePasswordsNeverShowInTheLogTheStateOrTheClient)
{
    ssh_client good, bad;
    ASSERT_TRUE(ssh_login(good, port, "Ann Ssh", TEST_PASSWORD));
    ASSERT_TRUE(bad.connect_ssh(port, "Ann Ssh"));
    ASSERT_TRUE(bad.wait_text("assword: ", 10000));
    bad.send(std::string(WRONG_PASSWORD) + "\n");
    ASSERT_TRUE(bad.wait_text("assword: ", 10000));
    good.send("g\r");
    EXPECT_EQ(good.wait_exit(), 0);
    bad.hang_up();
    ASSERT_TRUE(v.wait_log("ended before logging in"));
    ASSERT_EQ(v.stop(), 0);

    std::vector<std::pair<std::string, std::string>> seen = {
        {"the log", v.log()}, {"the good client", good.text}, {"the bad client", bad.text}};
    for (const char *f : {"accounts", "ssh_host_ed25519_key"})
        seen.push_back({f, read_file(v.state + "/" + f)});
    for (const auto &s : seen) {
        EXPECT_EQ(s.second.find(TEST_PASSWORD), std::string::npos) << s.first;
        EXPECT_EQ(s.second.find(WRONG_PASSWORD), std::string::npos) << s.first;
    }
}

TEST_F(Ssh, TheTerminalTypeAndWindowChangesReachTheLine)
{
    struct row {
        const char *term;
        int ansi;
    };
    /* OpenSSH sends an empty type when TERM is unset. */
    for (const row &r : std::vector<row>{{"", 0}, {"xterm-256color", 1}}) {
        SCOPED_TRACE(r.term);
        ssh_settings s;
        s.term = r.term;
        /* Requests the BBS does not serve: environment variables want no
         * answer, a forwarding wants one; neither ends the call. */
        s.extra = {"SetEnv=LANG=C FOO=bar", "RemoteForward=7000 127.0.0.1:9"};
        ssh_client c;
        ASSERT_TRUE(ssh_login(c, port, "Ann Ssh", TEST_PASSWORD, s));
        EXPECT_TRUE(eventually([&] {
            c.pump(10);
            return c.text.find("remote port forwarding failed") != std::string::npos;
        })) << c.text;
        EXPECT_TRUE(v.wait_log(std::string("terminal \"") + r.term + "\" 80x24"));
        EXPECT_EQ(segment()->user[0].ansi, r.ansi);
        c.resize(132, 50);
        EXPECT_TRUE(eventually([] { return segment()->acnt[0].width == 132 && segment()->user[0].pagelen == 50; }));
        /* A window no screen has is cut down, and the call goes on. */
        c.resize(65535, 65535);
        EXPECT_TRUE(eventually([] { return segment()->acnt[0].width == 1000; }));
        c.send("w\r");
        EXPECT_TRUE(c.wait_text("Ann Ssh"));
        c.send("g\r");
        EXPECT_EQ(c.wait_exit(), 0);
        EXPECT_EQ(c.text.find("closed by remote host"), std::string::npos) << "the channel was not closed first";
        ASSERT_TRUE(eventually([] { return segment()->user[0].state == 0; }));
    }
}

/* ssh -T: the one line, exit status 1 and a clean close of the channel,
 * every time: a client cut off before its own close says "closed by
 * remote host", or "Broken pipe" with status 255. */
TEST_F(Ssh, ASessionWithoutATerminalIsToldSoInOneLineAndEndsCleanly)
{
    ssh_settings s;
    s.tty = false;
    for (int round = 0; round < 3; round++) {
        ssh_client c;
        ASSERT_TRUE(c.connect_ssh(port, "NEW", s));
        EXPECT_EQ(c.wait_exit(10000), 1) << c.text;
        EXPECT_NE(c.text.find("This BBS needs a terminal: connect with ssh -t."), std::string::npos) << c.text;
        for (const char *unclean : {"closed by remote host", "Broken pipe"})
            EXPECT_EQ(c.text.find(unclean), std::string::npos) << c.text;
    }
    EXPECT_TRUE(v.wait_log("ended before logging in: no terminal was asked for"));
    EXPECT_EQ(segment()->user[0].state, 0);
}

TEST_F(Ssh, AFloodOfChannelRequestsEndsOnlyItsOwnConnection)
{
    ssh_client calm;
    ASSERT_TRUE(ssh_login(calm, port, "Ann Ssh", TEST_PASSWORD));

    /* Every variable is a channel request of its own. */
    std::string vars = "SetEnv=";
    for (int i = 0; i < 200; i++)
        vars += "V" + std::to_string(i) + "=x ";
    ssh_settings s;
    s.extra = {vars};
    ssh_client flood;
    ASSERT_TRUE(flood.connect_ssh(port, "NEW", s));
    EXPECT_EQ(flood.wait_exit(10000), 255);
    EXPECT_TRUE(v.wait_log("a flood of requests"));

    calm.send("w\r");
    EXPECT_TRUE(calm.wait_text("at the menu"));
}

/* The SSH port as a plain socket, for clients that speak no SSH. */
class SshRaw : public Ssh {
  protected:
    std::vector<std::string> args() override { return {"--ssh", "127.0.0.1:0", "--login-timeout", "2"}; }
};

TEST_F(SshRaw, GarbageOrSilenceEndsOnlyThatConnectionWithinTheLoginTime)
{
    tn_client telnet;
    ASSERT_TRUE(telnet.connect_to(v.port));
    ASSERT_TRUE(login(telnet, "Ann Ssh"));

    struct row {
        const char *what;
        std::string sent;
    };
    const std::vector<row> rows = {
        {"garbage after the banner", "SSH-2.0-test\r\n" + std::string(4000, '\x17')},
        {"a banner and then nothing", "SSH-2.0-test\r\n"},
        {"nothing at all", ""},
    };
    std::vector<tn_client> raw(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        raw[i].answer = 0;
        ASSERT_TRUE(raw[i].connect_to(port));
        raw[i].send(rows[i].sent);
    }
    /* Meanwhile the telnet caller is served as ever. */
    telnet.send("w\r\n");
    EXPECT_TRUE(telnet.wait_text("at the menu"));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_TRUE(raw[i].wait_closed(4000));
        EXPECT_NE(raw[i].text.find("SSH-2.0-"), std::string::npos);
    }
    telnet.send("w\r\n");
    EXPECT_TRUE(telnet.wait_text("at the menu"));
}

/* The login's time limits, short. */
class SshTimes : public Ssh {
  protected:
    std::vector<std::string> args() override
    {
        return {"--ssh", "127.0.0.1:0", "--login-idle", "1", "--login-timeout", "3"};
    }
};

TEST_F(SshTimes, ACallerSilentAtThePasswordPromptIsToldAndLetGo)
{
    ssh_client c;
    ASSERT_TRUE(c.connect_ssh(port, "Ann Ssh"));
    ASSERT_TRUE(c.wait_text("assword: ", 10000));
    long long prompted = ms_now();
    EXPECT_TRUE(v.wait_log("ended before logging in: no request within the time", 3000));
    EXPECT_LT(ms_now() - prompted, 2500);
    /* The client reads the connection again only once the password is in. */
    c.send(std::string(TEST_PASSWORD) + "\n");
    EXPECT_EQ(c.wait_exit(), 255);
    EXPECT_NE(c.text.find("login timed out"), std::string::npos) << c.text;
}

TEST(SshLines, ACallerPastTheCapOrWithNoFreeLineIsTurnedAway)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--ssh", "127.0.0.1:0", "--lines", "1", "--max-per-ip", "2"}));
    int port = ssh_port_of(v);
    tn_client t;
    ASSERT_TRUE(t.connect_to(v.port));
    ASSERT_TRUE(login(t, "Tel Caller"));

    /* One waiting at its password prompt fills the cap of 2... */
    ssh_client waiting;
    ASSERT_TRUE(waiting.connect_ssh(port, "Tel Caller"));
    ASSERT_TRUE(waiting.wait_text("assword: ", 10000));
    ssh_client third;
    ASSERT_TRUE(third.connect_ssh(port, "NEW"));
    EXPECT_EQ(third.wait_exit(10000), 255);
    EXPECT_TRUE(v.wait_log("ssh connection from 127.0.0.1:"));
    EXPECT_NE(v.log().find("refused: 2 connections from 127.0.0.1 already"), std::string::npos);

    /* ...and one who has logged in finds the only line taken. */
    waiting.hang_up();
    ASSERT_TRUE(v.wait_log("ended before logging in"));
    ssh_client late;
    ASSERT_TRUE(late.connect_ssh(port, "NEW"));
    EXPECT_TRUE(late.wait_text("All lines are busy", 10000));
    EXPECT_EQ(late.wait_exit(), 0);
}

TEST(SshLines, SshCallersLoggingInCountAgainstTheLoginCapsOfEveryCaller)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--ssh", "127.0.0.1:0", "--max-login-per-ip", "1"}));
    int port = ssh_port_of(v);
    ssh_client waiting;
    ASSERT_TRUE(waiting.connect_ssh(port, "Nobody Yet"));
    ASSERT_TRUE(waiting.wait_text("assword: ", 10000));

    tn_client t;
    ASSERT_TRUE(t.connect_to(v.port));
    EXPECT_TRUE(t.wait_text("Too many callers are logging in from your address"));
    ssh_client c;
    ASSERT_TRUE(c.connect_ssh(port, "NEW"));
    EXPECT_EQ(c.wait_exit(10000), 255);
    EXPECT_TRUE(v.wait_log("ssh connection from 127.0.0.1:"));
    EXPECT_EQ(occurrences(v.log(), "refused: 1 callers from 127.0.0.1 are logging in already"), 2u);
}

TEST(SshHostKey, MadeOnceKeptAcrossRestartsAndShownAsSshKeygenDoes)
{
    scratch_dir dir;
    std::string state = dir.file("state");
    std::string known = dir.file("known_hosts");
    std::string key_file = state + "/ssh_host_ed25519_key";
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "first start" : "restart");
        vantord_proc v;
        ASSERT_TRUE(v.start({"--ssh", "127.0.0.1:0", "--state", state}));
        ssh_settings s;
        s.known_hosts = known;
        /* The port changes; the key is known under one name whatever it is. */
        s.extra = {"HostKeyAlias=quorvix-test-host"};
        /* After the restart the client accepts only the key it has seen. */
        s.host_check = start == 0 ? "accept-new" : "yes";
        ssh_client c;
        ASSERT_TRUE(c.connect_ssh(ssh_port_of(v), "NEW", s));
        EXPECT_TRUE(c.wait_text("Choose a user name", 10000)) << c.text;
        c.hang_up();
        ASSERT_EQ(v.stop(), 0);

        program_result fp = run_program({build_path("host/vantord"), "--fingerprint", "--state", state});
        program_result keygen = run_program({"ssh-keygen", "-lf", key_file});
        ASSERT_TRUE(fp.exited_with(0)) << fp.err;
        EXPECT_EQ(fp.out, keygen.out);
        size_t at = fp.out.find("SHA256:");
        ASSERT_NE(at, std::string::npos);
        std::string sha = fp.out.substr(at, fp.out.find(' ', at) - at);
        EXPECT_NE(v.log().find("host key fingerprint " + sha + " (ED25519)"), std::string::npos);
    }
    struct stat st;
    ASSERT_EQ(stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SshHostKey, ADamagedOrUnreadableKeyStopsTheStartAndStays)
{
    struct row {
        const char *what;
        bool as_dir;
        const char *message;
    };
    for (const row &r : std::vector<row>{{"damaged", false, "is damaged"}, {"unreadable", true, "cannot read"}}) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        std::string state = dir.file("state");
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        std::string key_file = state + "/ssh_host_ed25519_key";
        const std::string junk = "-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n";
        if (r.as_dir)
            ASSERT_EQ(mkdir(key_file.c_str(), 0700), 0);
        else
            ASSERT_TRUE(write_file(key_file, junk, 0600));
        program_options o;
        o.merge_err = true;
        o.timeout_ms = 10000;
        program_result res = run_program(
            {build_path("host/vantord"), "--listen", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--state", state}, o);
        EXPECT_TRUE(res.exited_with(1)) << res.out;
        EXPECT_NE(res.out.find(r.message), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("listening"), std::string::npos) << res.out;
        if (!r.as_dir) {
            EXPECT_EQ(read_file(key_file), junk);
        }
        program_result fp = run_program({build_path("host/vantord"), "--fingerprint", "--state", state}, o);
        EXPECT_TRUE(fp.exited_with(1)) << fp.out;
    }
}
