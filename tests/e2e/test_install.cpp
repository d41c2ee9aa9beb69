/* The installed system: `cmake --install` into a scratch DESTDIR, then the
 * installed vantord, with its installed options file and a state directory
 * of the test's own, finds its doors and data by itself and a caller plays
 * one visit. */
#include "e2e_run.h"
#include "program.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The installed vantord as a child of the test, with its log read. */
struct installed_host {
    pid_t pid = -1;
    int out = -1;
    std::string log;

    ~installed_host()
    {
        if (pid > 0) {
            for (const proc_entry &e : processes_under(pid))
                if (e.pid > 0)
                    kill(e.pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out != -1)
            close(out);
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- installed vantord's log ----\n%s\n", log.c_str());
    }

    bool wait_log(const std::string &needle, int timeout_ms = 10000)
    {
        return read_until(out, &log, needle, timeout_ms);
    }
};

static bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(Install, TheInstalledHostFindsItsPartsAndAVisitPlays)
{
    scratch_dir root;
    program_options quiet;
    quiet.env = {"DESTDIR=" + root.path};
    quiet.merge_err = true;
    program_result inst = run_program({"cmake", "--install", build_path("")}, quiet);
    ASSERT_TRUE(inst.exited_with(0)) << inst.out;

    const std::string prefix = root.path + QVXT_TEST_PREFIX;
    const std::string conf = root.path + QVXT_TEST_CONFIG;
    const char *const parts[] = {"bin/vantord",         "bin/qvxt-mkdat",         "bin/qvxt-top",
                                 "bin/shmdump",         "lib/qvxt/playqvxt",      "lib/qvxt/qvxt",
                                 "share/qvxt/qvxt.dat", "share/qvxt/qvxt.act",    "share/man/man8/vantord.8.gz",
                                 "share/man/man6/qvxt.6.gz", "share/man/man1/qvxt-mkdat.1.gz",
                                 "share/doc/qvxt/copyright"};
    for (const char *p : parts)
        EXPECT_TRUE(is_file(prefix + "/" + p)) << p;
    ASSERT_TRUE(is_file(conf));
    EXPECT_TRUE(is_file(root.path + "/lib/systemd/system/vantord.service"));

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
