/* scripts/run, the way `make run` starts the game: the host in a session of
 * its own, its ways in printed once every one listens, the terminal it runs
 * in the console (left and attached again from anywhere), the commands for
 * the running host finding it from any directory, and five windows of one
 * machine let in. */
#include "e2e_run.h"

#include "program.h"
#include "pty_program.h"
#include "tmux_term.h"

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* A loopback port nobody listens on just now, other than those in taken. */
static int free_port(const std::vector<int> &taken = {})
{
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        if (std::find(taken.begin(), taken.end(), port) == taken.end())
            return port;
    }
}

/* A socket that listens on a loopback port, taking it from the host. */
static int hold_port(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static bool alive(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return pid > 0 && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

/* scripts/run on a build directory of the test's own (the build's programs,
 * and as its data directory one of the test's with the test bank), on free
 * ports, with a runtime directory of its own. The host runs in a session of
 * its own, not as the test's child: the fixture stops it when the test is
 * over, and kills it (and what runs under it) when it will not stop. */
struct make_run {
    scratch_dir build, runtime, elsewhere;
    game_dir data;
    int port = 0, ssh_port = 0, web_port = 0, rlogin_port = 0;
    pid_t script = -1;
    int out = -1;
    std::string text; /* what the script wrote, when it runs without a terminal */

    make_run()
    {
        port = free_port();
        ssh_port = free_port({port});
        web_port = free_port({port, ssh_port});
        rlogin_port = free_port({port, ssh_port, web_port});
    }

    ~make_run()
    {
        /* The host by its record, or, when it has written none yet, as the
         * script's child that leads a session. */
        std::vector<pid_t> hosts;
        if (alive(host_pid()))
            hosts.push_back(host_pid());
        if (script > 0)
            for (const proc_entry &p : processes_under(script))
                if (p.comm == "vantord" && p.sid == p.pid &&
                    std::find(hosts.begin(), hosts.end(), p.pid) == hosts.end())
                    hosts.push_back(p.pid);
        for (pid_t host : hosts) {
            std::vector<proc_entry> under = processes_under(host);
            kill(host, SIGTERM);
            if (eventually([&] { return !alive(host); }, 15000))
                continue;
            kill(host, SIGKILL);
            for (const proc_entry &p : under)
                if (p.pid > 0)
                    kill(p.pid, SIGKILL);
        }
        if (script > 0 && !eventually([&] { return waitpid(script, nullptr, WNOHANG) == script; })) {
            kill(script, SIGKILL);
            waitpid(script, nullptr, 0);
        }
        if (out != -1)
            close(out);
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- output ----\n%s\n---- log ----\n%s\n", text.c_str(), log().c_str());
    }

    /* The build directory: the build's programs, the test's data, and the
     * settings file when one is given. */
    bool prepare(const std::string &cfg)
    {
        if (!data.ok || symlink(build_path("host").c_str(), build.file("host").c_str()) != 0 ||
            symlink(build_path("tools").c_str(), build.file("tools").c_str()) != 0 ||
            symlink(data.path.c_str(), build.file("data").c_str()) != 0)
            return false;
        return cfg.empty() || write_file(build.file("data/qvxt.cfg"), cfg);
    }

    std::vector<std::string> env() const
    {
        return {"PORT=" + std::to_string(port), "SSH_PORT=" + std::to_string(ssh_port),
                "WEB_PORT=" + std::to_string(web_port), "RLOGIN_PORT=" + std::to_string(rlogin_port),
                "XDG_RUNTIME_DIR=" + runtime.path};
    }

    /* The script with no terminal, its output read into text. */
    bool start(const std::vector<std::string> &args, const std::string &cfg = "")
    {
        if (!prepare(cfg))
            return false;
        std::vector<std::string> argv{source_path("scripts/run"), build.path};
        argv.insert(argv.end(), args.begin(), args.end());
        program_options o;
        o.env = env();
        o.merge_err = true;
        o.cwd = elsewhere.path;
        script = spawn_program(argv, &out, o);
        return script > 0;
    }

    /* The script on a real terminal, started from another directory; the
     * window stays once it has ended, with its exit status. */
    bool start_on(tmux_term &term)
    {
        if (!prepare(""))
            return false;
        std::string command = "cd " + elsewhere.path + " && env";
        for (const std::string &e : env())
            command += " " + e;
        command += " " + source_path("scripts/run") + " " + build.path + "; echo \"make run ended: $?\"; sleep 600";
        return term.start(command, 80, 40);
    }

    bool wait_output(const std::string &needle, int timeout_ms = 10000)
    {
        return read_until(out, &text, needle, timeout_ms);
    }

    /* The script's exit status, once it has ended; -1 meanwhile. */
    int script_exit(int timeout_ms = 15000)
    {
        int status = -1;
        if (!eventually([&] { return waitpid(script, &status, WNOHANG) == script; }, timeout_ms))
            return -1;
        wait_output("", 100);
        script = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /* The running host's pid from its record, 0 without one. */
    pid_t host_pid() const { return static_cast<pid_t>(atol(read_file(runtime.file("vantord/host")).c_str())); }

    std::string log() const { return read_file(build.file("vantord.log")); }

    /* vantord with args, from the other directory and with the runtime
     * directory the host has. */
    program_result vantord(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{build_path("host/vantord")};
        argv.insert(argv.end(), args.begin(), args.end());
        program_options o;
        o.cwd = elsewhere.path;
        o.env = {"XDG_RUNTIME_DIR=" + runtime.path};
        return run_program(argv, o);
    }
};

/* Whether some row holds the whole of text. */
static bool on_a_row(const std::vector<std::string> &rows, const std::string &text)
{
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string &r) { return r.find(text) != std::string::npos; });
}

/* The port, the arguments, and the game operator's name kept back from
 * callers: the settings file's, or the game's default without one. */
TEST(RunScript, ListensOnTheGivenPortPassesTheArgumentsAndReservesTheOperator)
{
    struct row {
        std::string cfg, reserved, free;
    };
    const row cases[] = {
        {"", "Fox Hunter", "Quiz Boss"},
        {"# the cheat is mine\noperator = Fox\n operator =  Quiz Boss  \n", "Quiz Boss", "Fox Hunter"},
    };
    for (const row &c : cases) {
        make_run r;
        ASSERT_TRUE(r.start({"--lines", "3"}, c.cfg));
        ASSERT_TRUE(r.wait_output("listening on 127.0.0.1 port " + std::to_string(r.port) + " with 3 lines"));
        EXPECT_TRUE(r.wait_output("  telnet localhost " + std::to_string(r.port) + "\n"));
        EXPECT_TRUE(access(r.build.file("vantord-state").c_str(), F_OK) == 0)
            << "the accounts belong in the build directory it was given";
        tn_client caller;
        ASSERT_TRUE(caller.connect_to(r.port));
        ASSERT_TRUE(caller.wait_text("User name: "));
        caller.send("NEW\r\n" + c.reserved + "\r\n");
        EXPECT_TRUE(caller.wait_text("That name is reserved.")) << c.reserved;
        caller.send(c.free + "\r\n");
        EXPECT_TRUE(caller.wait_text("Choose a password")) << c.free;
    }
}

/* The ways in are printed once the host's log says each of them listens,
 * never before: every one takes a connection as soon as they show. */
TEST(RunScript, TheBannerComesOnceEveryWayInListens)
{
    make_run r;
    ASSERT_TRUE(r.start({}));
    ASSERT_TRUE(r.wait_output("The log goes to "));
    size_t banner = r.text.find("The BBS is up. Callers connect with:");
    ASSERT_NE(banner, std::string::npos) << r.text;
    for (const std::string &line : {" listening on 127.0.0.1 port " + std::to_string(r.port),
                                    " SSH listening on 127.0.0.1 port " + std::to_string(r.ssh_port),
                                    " web callers at http://127.0.0.1:" + std::to_string(r.web_port) + "/",
                                    " RLogin listening on 127.0.0.1 port " + std::to_string(r.rlogin_port)}) {
        size_t at = r.text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_LT(at, banner) << line << " came after the banner";
    }
    for (int p : {r.port, r.ssh_port, r.web_port, r.rlogin_port}) {
        tn_client probe;
        EXPECT_TRUE(probe.connect_to(p)) << p;
    }
    /* The door other BBS software runs, named where it is. */
    std::string door = "  " + r.build.file("tools/qvxt-door") + " --door32 DOOR32.SYS";
    EXPECT_NE(r.text.find("runs the game as a door (NAME@LOCAL):\n" + door), std::string::npos) << r.text;
    EXPECT_EQ(access(r.build.file("tools/qvxt-door").c_str(), X_OK), 0);
    program_result fp = r.vantord({"--fingerprint", "--state", r.build.file("vantord-state")});
    ASSERT_TRUE(fp.exited_with(0)) << fp.err;
    EXPECT_NE(r.text.find("The SSH host key's fingerprint:\n  " + fp.out), std::string::npos) << r.text;
}

/* A port in use stops the start with the make variable that chooses
 * another, and without the banner. */
TEST(RunScript, APortInUseNamesTheVariableToChange)
{
    struct row {
        const char *variable;
        int make_run::*port;
    };
    const row rows[] = {{"PORT", &make_run::port},
                        {"SSH_PORT", &make_run::ssh_port},
                        {"WEB_PORT", &make_run::web_port},
                        {"RLOGIN_PORT", &make_run::rlogin_port}};
    for (const row &w : rows) {
        const char *variable = w.variable;
        SCOPED_TRACE(variable);
        make_run r;
        int port = r.*w.port;
        int held = hold_port(port);
        ASSERT_NE(held, -1);
        ASSERT_TRUE(r.start({}));
        EXPECT_EQ(r.script_exit(), 1);
        close(held);
        std::string told =
            "Port " + std::to_string(port) + " is taken: choose another with make run " + variable + "=NUMBER.";
        EXPECT_NE(r.text.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
                  std::string::npos)
            << r.text;
        EXPECT_NE(r.text.find(told), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("The BBS is up."), std::string::npos) << r.text;
        EXPECT_FALSE(alive(r.host_pid()));
    }
}

/* Every window of make run is 127.0.0.1: five at the login at once, and
 * each logged in, with none turned away for its address. */
TEST(RunScript, FiveLocalWindowsAreLetIn)
{
    make_run r;
    ASSERT_TRUE(r.start({}));
    ASSERT_TRUE(r.wait_output("The log goes to "));
    std::vector<std::unique_ptr<tn_client>> windows;
    for (int i = 0; i < 5; i++) {
        windows.emplace_back(new tn_client);
        ASSERT_TRUE(windows.back()->connect_to(r.port));
    }
    for (auto &w : windows)
        EXPECT_TRUE(eventually([&] {
            w->pump(10);
            return w->text.find("User name: ") != std::string::npos;
        })) << w->text;
    for (size_t i = 0; i < windows.size(); i++)
        EXPECT_TRUE(login(*windows[i], "Window " + std::to_string(i + 1))) << windows[i]->text;
    EXPECT_EQ(r.log().find("connection from"), std::string::npos) << "a window was turned away\n" << r.log();
}

/* --stop, --who and --fingerprint from another directory, with no --state,
 * find the host through its record; --state given wins; a record left by a
 * host that has gone is passed over; and no key is ever made but by a start. */
TEST(RunScript, TheCommandsForTheHostFindItFromAnyDirectory)
{
    make_run r;
    ASSERT_TRUE(r.start({}));
    ASSERT_TRUE(r.wait_output("The log goes to "));
    char real[PATH_MAX];
    ASSERT_NE(realpath(r.build.file("vantord-state").c_str(), real), nullptr);

    program_result fp = r.vantord({"--fingerprint"});
    EXPECT_TRUE(fp.exited_with(0)) << fp.err;
    EXPECT_NE(r.text.find("  " + fp.out), std::string::npos) << fp.out;
    program_result who = r.vantord({"--who"});
    EXPECT_TRUE(who.exited_with(0)) << who.err;
    EXPECT_NE(who.out.find(std::string("State directory: ") + real + "\n"), std::string::npos) << who.out;
    program_result other = r.vantord({"--fingerprint", "--state", r.elsewhere.file("mine")});
    EXPECT_TRUE(other.exited_with(1));
    EXPECT_NE(other.err.find("there is no SSH host key in " + r.elsewhere.file("mine") + " yet"), std::string::npos)
        << other.err;

    pid_t host = r.host_pid();
    program_result stop = r.vantord({"--stop"});
    EXPECT_TRUE(stop.exited_with(0)) << stop.err;
    EXPECT_TRUE(eventually([&] { return !alive(host); }));
    EXPECT_EQ(r.script_exit(), 0);
    EXPECT_NE(r.text.find("The BBS has stopped."), std::string::npos);
    EXPECT_NE(access(r.runtime.file("vantord/host").c_str(), F_OK), 0) << "the record outlived the host";

    /* The record of a host that died, and no host: the default directory. */
    ASSERT_TRUE(write_file(r.runtime.file("vantord/host"), std::to_string(host) + "\n" + real + "\n", 0600));
    stop = r.vantord({"--stop"});
    EXPECT_TRUE(stop.exited_with(1));
    EXPECT_NE(stop.err.find("no host is running with the console socket ./vantord-state/vantord.sock"),
              std::string::npos)
        << stop.err;
    fp = r.vantord({"--fingerprint"});
    EXPECT_TRUE(fp.exited_with(1));
    EXPECT_NE(fp.err.find("there is no SSH host key in ./vantord-state yet: a start with --ssh makes one"),
              std::string::npos)
        << fp.err;
    EXPECT_NE(access(r.elsewhere.file("vantord-state").c_str(), F_OK), 0) << "--fingerprint made a state directory";
}

/* make run on a real terminal: the banner (its line break outside "(NEW as
 * the name to register)"), then the terminal as the console. Goodbye with a
 * caller in the game asks first and leaves the console; the sysop attaches
 * again from another directory and stops the BBS there, and the caller is
 * told. */
TEST(RunScript, TheTerminalIsTheConsoleLeftAndAttachedAgainFromAnotherShell)
{
    make_run r;
    tmux_term term(r.runtime.file("tmux.sock"));
    ASSERT_TRUE(r.start_on(term));
    std::vector<std::string> rows;
    ASSERT_TRUE(term.wait_text({"Hello, Sysop.", "Your choice:"}, &rows)) << rows_text(rows);
    EXPECT_TRUE(on_a_row(rows, "(NEW as the name to register)")) << rows_text(rows);
    EXPECT_TRUE(on_a_row(rows, "ssh -p " + std::to_string(r.ssh_port) + " NAME@localhost")) << rows_text(rows);

    tn_client player;
    ASSERT_TRUE(call_in(player, r.port, "Ann Player", false));
    ASSERT_TRUE(join_game(player));
    term.type("g");
    ASSERT_TRUE(term.wait_text({"1 caller is on. Stop the BBS? y/N"}, &rows)) << rows_text(rows);
    term.type("n");
    std::string again = r.build.file("host/vantord") + " --attach";
    ASSERT_TRUE(term.wait_text({"vantord: detached; the BBS goes on.", "To be the console again, from any shell:",
                                "  " + again, "To stop the BBS: Ctrl-C here, or from any shell:"},
                               &rows))
        << rows_text(rows);
    player.send("score\r\n");
    EXPECT_TRUE(player.wait_text("Your current score is")) << "the game goes on";

    pty_program sysop;
    ASSERT_TRUE(sysop.start({"/usr/bin/env", "-C", r.elsewhere.path, "XDG_RUNTIME_DIR=" + r.runtime.path,
                             build_path("host/vantord"), "--attach"},
                            80, 24));
    ASSERT_TRUE(sysop.wait_screen("Hello, Sysop."));
    sysop.type("w");
    EXPECT_TRUE(sysop.wait_screen("Ann Player"));
    sysop.type("g");
    ASSERT_TRUE(sysop.wait_screen("1 caller is on. Stop the BBS? y/N "));
    sysop.type("y");
    EXPECT_TRUE(player.wait_text("The BBS is shutting down.", 15000));
    EXPECT_EQ(sysop.wait_exit(15000), 0);
    EXPECT_TRUE(sysop.wait_screen("vantord: the BBS has stopped."));
    EXPECT_TRUE(term.wait_text({"The BBS has stopped.", "make run ended: 0"}, &rows)) << rows_text(rows);
    EXPECT_NE(access(r.runtime.file("vantord/host").c_str(), F_OK), 0);
}

/* The two ways to stop the BBS from make run's own terminal: yes at
 * Goodbye, and Ctrl-C once the console has been left. */
TEST(RunScript, TheBbsStopsFromItsTerminalByYesOrByCtrlCAfterADetach)
{
    for (bool by_interrupt : {false, true}) {
        SCOPED_TRACE(by_interrupt ? "Ctrl-C" : "yes");
        make_run r;
        tmux_term term(r.runtime.file("tmux.sock"));
        ASSERT_TRUE(r.start_on(term));
        std::vector<std::string> rows;
        ASSERT_TRUE(term.wait_text({"Your choice:"}, &rows)) << rows_text(rows);
        term.type("g");
        ASSERT_TRUE(term.wait_text({"Nobody else is on. Stop the BBS? y/N"}, &rows)) << rows_text(rows);
        pid_t host = r.host_pid();
        if (by_interrupt) {
            term.keys({"Enter", "Enter"});
            ASSERT_TRUE(term.wait_text({"To stop the BBS: Ctrl-C here"}, &rows)) << rows_text(rows);
            EXPECT_TRUE(alive(host));
            term.keys({"C-c"});
            EXPECT_TRUE(term.wait_text({"The BBS has stopped.", "make run ended: 0"}, &rows)) << rows_text(rows);
        } else {
            term.type("y");
            EXPECT_TRUE(term.wait_text(
                {"Stopping the BBS. Goodbye, Sysop.", "vantord: the BBS has stopped.", "make run ended: 0"}, &rows))
                << rows_text(rows);
        }
        EXPECT_FALSE(alive(host));
        EXPECT_NE(r.log().find(by_interrupt ? "shutting down: Terminated" : "shutting down: the sysop stopped the BBS"),
                  std::string::npos);
    }
}
