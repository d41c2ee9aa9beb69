/* The installed system: `cmake --install` into a scratch DESTDIR, then the
 * installed vantord, with its installed options file and a state directory
 * of the test's own, finds its doors and data by itself and a caller plays
 * one visit; and two rooms of the template unit run at once. */
#include "e2e_run.h"
#include "program.h"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The installed vantord as a child of the test, with its log read. */
struct installed_host {
    // Stays -1 while there is no child to kill or reap; the test puts it back to -1 once it has
    // reaped the child itself.
    pid_t pid = -1;
    // The reading end of the child's output. wait_log reads until nothing is left, so its timeout
    // holds only if this descriptor is non-blocking.
    int out = -1;
    std::string log;

    // Runs on an early return from a failed ASSERT too, so no host or game process outlives the
    // test.
    ~installed_host()
    {
        // kill() with -1 would signal every process the user may signal.
        if (pid > 0) {
            // The descendants are listed while the host still lives: once it is dead they get
            // another parent and are no longer found under pid.
            for (const proc_entry &e : processes_under(pid))
                if (e.pid > 0)
                    kill(e.pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out != -1)
            close(out);
        // HasFailure covers the whole test so far, so a failure anywhere in it prints this host's
        // log.
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- installed vantord's log ----\n%s\n", log.c_str());
    }

    bool wait_log(const std::string &needle, int timeout_ms = 10000)
    {
        return read_until(out, &log, needle, timeout_ms);
    }
};

/* `cmake --install` of the build into the scratch root (DESTDIR). */
static program_result install_into(const scratch_dir &root)
{
    program_options quiet;
    quiet.env = {"DESTDIR=" + root.path};
    quiet.merge_err = true;
    return run_program({"cmake", "--install", build_path("")}, quiet);
}

static bool is_file(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links: a link to a regular file counts, a dangling one does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(Install, TheInstalledHostFindsItsPartsAndAVisitPlays)
{
    scratch_dir root;
    program_result inst = install_into(root);
    ASSERT_TRUE(inst.exited_with(0)) << inst.out;

    const std::string prefix = root.path + QVXT_TEST_PREFIX;
    const std::string conf = root.path + QVXT_TEST_CONFIG;
    const char *const parts[] = {"bin/vantord",         "bin/qvxt-door",          "share/man/man1/qvxt-door.1.gz",
                                 "bin/qvxt-mkdat",      "bin/qvxt-top",
                                 "bin/shmdump",         "lib/qvxt/playqvxt",      "lib/qvxt/qvxt",
                                 "share/qvxt/qvxt.dat", "share/qvxt/qvxt.act",    "share/man/man8/vantord.8.gz",
                                 "share/man/man6/qvxt.6.gz", "share/man/man1/qvxt-mkdat.1.gz",
                                 "share/doc/qvxt/copyright"};
    for (const char *p : parts)
        EXPECT_TRUE(is_file(prefix + "/" + p)) << p;
    ASSERT_TRUE(is_file(conf));
    EXPECT_TRUE(is_file(root.path + "/lib/systemd/system/vantord.service"));

    /* An installed qvxt-door's host is the installed one: a name no host
     * takes shows which it tried (none runs, or one turned the name away). */
    scratch_dir no_record;
    program_options no_running_host;
    no_running_host.env = {"XDG_RUNTIME_DIR=" + no_record.path};
    program_result probe =
        run_program({prefix + "/bin/qvxt-door", "--stdio", "--name", "Probe@Install"}, no_running_host);
    EXPECT_TRUE(probe.exited_with(1));
    EXPECT_TRUE(probe.err.find("no host is running with the doors socket " QVXT_TEST_STATE "/doors.sock") !=
                    std::string::npos ||
                probe.err.find("the host turned the caller away") != std::string::npos)
        << probe.err;

    /* Only the places that are fixed for a real install are given: the
     * options file and the state. */
    const std::string state = root.path + "/var/lib/vantord";
    installed_host h;
    h.pid = spawn_program({prefix + "/bin/vantord", "--config", conf, "--state", state, "--listen", "127.0.0.1:0",
                           "--flood-limit", "1000"},
                          &h.out);
    ASSERT_GT(h.pid, 0);
    ASSERT_TRUE(h.wait_log(" port "));
    int port = atoi(h.log.c_str() + h.log.find(" port ") + 6);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(h.wait_log("door T (QUORVIX Trivia): " + prefix + "/lib/qvxt/playqvxt " + state + "/qvxt/"));
    EXPECT_EQ(read_file(state + "/qvxt/qvxt.dat"), read_file(prefix + "/share/qvxt/qvxt.dat"))
        << "the first start fills the game's data directory";
    char link[4096] = {};
    EXPECT_GT(readlink((state + "/qvxt/qvxt").c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), prefix + "/lib/qvxt/qvxt");

    tn_client ann;
    ASSERT_TRUE(call_in(ann, port, "Ann Player"));
    EXPECT_NE(ann.text.find("line 1."), std::string::npos) << "the installed options keep line 0 for the sysop";
    ASSERT_TRUE(join_game(ann));
    display d;
    ASSERT_TRUE(wait_display(ann, &d));
    EXPECT_FALSE(d.question.empty());
    size_t from = ann.text.size();
    ann.send("quit\r\n");
    ASSERT_TRUE(ann.wait_text("Your choice: "));
    EXPECT_NE(ann.text.find("Main menu", from), std::string::npos);
    EXPECT_TRUE(h.wait_log("door T (QUORVIX Trivia) ended: exit status 0"));
    EXPECT_TRUE(is_file(state + "/qvxt/qvxt.top")) << "the visit's score is kept in the data directory";

    kill(h.pid, SIGTERM);
    int status = -1;
    EXPECT_TRUE(eventually([&] { return waitpid(h.pid, &status, WNOHANG) == h.pid; }, 15000));
    h.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    /* A later start brings back a file the directory lacks and keeps the
     * operator's own. */
    ASSERT_TRUE(write_file(state + "/qvxt/qvxt.dat", "the operator's questions"));
    ASSERT_EQ(unlink((state + "/qvxt/qvxt.act").c_str()), 0);
    installed_host again;
    again.pid = spawn_program({prefix + "/bin/vantord", "--config", conf, "--state", state, "--listen", "127.0.0.1:0"},
                              &again.out);
    ASSERT_GT(again.pid, 0);
    ASSERT_TRUE(again.wait_log(" port "));
    EXPECT_NE(again.log.find("the game's data directory got qvxt.act"), std::string::npos);
    EXPECT_EQ(again.log.find("got qvxt.dat"), std::string::npos);
    EXPECT_EQ(read_file(state + "/qvxt/qvxt.dat"), "the operator's questions");
    EXPECT_EQ(read_file(state + "/qvxt/qvxt.act"), read_file(prefix + "/share/qvxt/qvxt.act"));
}

/* The rooms' template: its ExecStart with the instance's name filled in
 * (%i, and %S for /var/lib), every absolute path in it moved into the
 * scratch root the system was installed in. */
static std::vector<std::string> room_command(const std::string &root, const std::string &unit, const std::string &name)
{
    size_t at = unit.find("\nExecStart=");
    std::string line = at == std::string::npos ? "" : unit.substr(at + 11, unit.find('\n', at + 1) - at - 11);
    for (size_t p; (p = line.find("%i")) != std::string::npos;)
        line.replace(p, 2, name);
    for (size_t p; (p = line.find("%S")) != std::string::npos;)
        line.replace(p, 2, "/var/lib");
    std::vector<std::string> argv;
    std::istringstream words(line);
    for (std::string w; words >> w;)
        argv.push_back(w[0] == '/' ? root + w : w);
    return argv;
}

TEST(Install, TwoRoomsOfTheTemplateRunAtOnceEachWithItsOwnStateAndGame)
{
    scratch_dir root;
    program_result inst = install_into(root);
    ASSERT_TRUE(inst.exited_with(0)) << inst.out;
    std::string unit = read_file(root.path + "/lib/systemd/system/vantord@.service");
    ASSERT_FALSE(unit.empty());
    const std::string prefix = root.path + QVXT_TEST_PREFIX;

    /* Each room's options are the installed ones on a port of its own, and
     * its game plays the tests' questions, so that an answer can be typed. */
    std::string options = read_file(root.path + QVXT_TEST_CONFIG);
    size_t listen = options.find("\nlisten = ");
    ASSERT_NE(listen, std::string::npos);
    options.replace(listen + 1, options.find('\n', listen + 1) - listen - 1, "listen = 127.0.0.1:0\nflood-limit = 1000");
    game_dir bank;
    ASSERT_TRUE(bank.ok);
    ASSERT_EQ(mkdir((root.path + QVXT_TEST_SYSCONF "/vantord").c_str(), 0755), 0);
    const char *const names[] = {"east", "west"};
    installed_host rooms[2];
    int ports[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        std::string state = root.path + "/var/lib/vantord/" + names[i];
        ASSERT_TRUE(write_file(root.path + QVXT_TEST_SYSCONF "/vantord/" + names[i] + ".conf", options));
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((state + "/qvxt").c_str(), 0700), 0);
        ASSERT_TRUE(write_file(state + "/qvxt/qvxt.dat", read_file(bank.file("qvxt.dat"))));
        std::vector<std::string> argv = room_command(root.path, unit, names[i]);
        ASSERT_EQ(argv.size(), 5u) << unit;
        EXPECT_EQ(argv[0], prefix + "/bin/vantord");
        /* Its own IPC namespace, as PrivateIPC=yes gives it: both rooms have
         * the segment at the same keys. */
        argv.insert(argv.begin(), {"unshare", "--ipc"});
        rooms[i].pid = spawn_program(argv, &rooms[i].out);
        ASSERT_GT(rooms[i].pid, 0);
        ASSERT_TRUE(rooms[i].wait_log(" port "));
        ports[i] = atoi(rooms[i].log.c_str() + rooms[i].log.find(" port ") + 6);
        EXPECT_TRUE(rooms[i].wait_log("door T (QUORVIX Trivia): " + prefix + "/lib/qvxt/playqvxt " + state + "/qvxt/"));
    }

    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        std::string player = std::string("Player ") + names[i];
        tn_client c;
        ASSERT_TRUE(call_in(c, ports[i], player, false));
        ASSERT_TRUE(join_game(c));
        int points = 0;
        ASSERT_TRUE(answer_right(c, &points));
        EXPECT_GT(points, 0);
        c.send("quit\r\n");
        ASSERT_TRUE(c.wait_text("Your choice: "));
        EXPECT_TRUE(rooms[i].wait_log("door T (QUORVIX Trivia) ended: exit status 0"));
    }
    for (int i = 0; i < 2; i++) {
        std::string top = root.path + "/var/lib/vantord/" + names[i] + "/qvxt/qvxt.top";
        EXPECT_GT(saved_score(top, (std::string("Player ") + names[i]).c_str()), 0) << top;
        EXPECT_EQ(saved_score(top, (std::string("Player ") + names[1 - i]).c_str()), -1) << top;
    }

    /* --stop with a room's state stops that room alone. */
    program_options o;
    o.merge_err = true;
    program_result stop =
        run_program({prefix + "/bin/vantord", "--stop", "--state", root.path + "/var/lib/vantord/east"}, o);
    EXPECT_TRUE(stop.exited_with(0)) << stop.out;
    int status = -1;
    EXPECT_TRUE(eventually([&] { return waitpid(rooms[0].pid, &status, WNOHANG) == rooms[0].pid; }, 15000));
    rooms[0].pid = -1;
    EXPECT_EQ(waitpid(rooms[1].pid, &status, WNOHANG), 0) << "the other room runs on";
}
