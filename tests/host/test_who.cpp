/* vantord --who and shmdump against a running host: they show its lines and
 * leave it undisturbed. */
#include "vantord_runner.h"

#include "program.h"

#include <csignal>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

/* Run a program in dir (the test's own when empty); its output with its
 * errors, and its exit status. */
static std::string run(const std::vector<std::string> &argv, int *status, const std::string &dir = "")
{
    program_options o;
    // Errors go into the same string as the output, so a test that compares the whole string also
    // proves that nothing else was printed on either stream.
    o.merge_err = true;
    o.cwd = dir;
    program_result r = run_program(argv, o);
    *status = r.status;
    return r.out;
}

TEST(Who, ShowsTheLinesOfTheRunningHostAndLeavesItAlone)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--lines", "3", "--door", echo_door_entry()}));
    tn_client reader, player, arriving;
    ASSERT_TRUE(reader.connect_to(v.port));
    ASSERT_TRUE(login(reader, "Menu Reader"));
    ASSERT_TRUE(player.connect_to(v.port));
    ASSERT_TRUE(login(player, "Door Player"));
    ASSERT_TRUE(enter_echo_door(player));
    ASSERT_TRUE(arriving.connect_to(v.port));
    ASSERT_TRUE(arriving.wait_text("Welcome"));
    const bbs_segment *seg = segment();
    const std::string pid = std::to_string(seg->user[1].pid);
    const std::string tty1 = seg->term[1].tty;

    /* Run from a directory of its own: --who touches no state directory.
     * It asks the host over its console socket; given a state directory
     * with no socket in it, it reads the segment: the same table. */
    scratch_dir cwd;
    int status;
    std::string out;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {build_path("host/vantord"), "--who"}, {build_path("host/vantord"), "--who", "--state", cwd.path}}) {
        out = run(args, &status, cwd.path);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out.rfind("vantord 1.0, 3 lines\n", 0), 0u) << out;
        const std::vector<std::string> rows = {
            "   0  Menu Reader                     at the menu  -        -          " + std::string(seg->term[0].tty),
            "   1  Door Player                     in a door    " + pid + std::string(9 - pid.size(), ' ') +
                "-          " + tty1,
            /* The caller logging in holds no line yet. */
            "   2  -                               idle         -        -          " + std::string(seg->term[2].tty),
        };
        for (const std::string &r : rows)
            EXPECT_NE(out.find(r + "\n"), std::string::npos) << r << "\n" << out;
    }
    EXPECT_NE(access((cwd.path + "/vantord-state").c_str(), F_OK), 0);

    out = run({build_path("tools/shmdump"), "--lines"}, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Free MDBs: "), std::string::npos) << out;
    EXPECT_NE(out.find("line  1  state 6  pid " + pid + "  task \"\"  user \"Door Player\""), std::string::npos)
        << out;

    /* The host goes on as before. */
    player.send("still playing\r\n");
    EXPECT_TRUE(player.wait_text("echo: still playing\r\n"));
    EXPECT_TRUE(login(arriving, "Late Comer"));
    reader.send("w\r\n");
    EXPECT_TRUE(reader.wait_text("   2  Late Comer"));
    player.send("exit 0\r\n");
    EXPECT_TRUE(player.wait_text("Your choice: "));
    expect_pools_clean();
}

TEST(Who, ShmdumpByAUserWhoMayNotReadTheSegmentSaysSo)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    int status;
    // setpriv changes user and group and drops the extra groups before it starts shmdump. Changing
    // to another user takes root rights, so the test needs them too.
    std::string out = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", build_path("tools/shmdump")},
                          &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("shmdump: permission denied"), std::string::npos) << out;
}

TEST(Who, SaysSoWhenNoBbsRuns)
{
    int status;
    std::string out = run({build_path("host/vantord"), "--who"}, &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "vantord --who: no BBS is running here\n");
}

TEST(Who, AHostKilledOutrightIsNotRunning)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    // kill treats 0 and negative numbers as process groups or as every process it may signal, so a
    // bad pid must stop the test before the next line.
    ASSERT_GT(v.pid, 0);
    kill(v.pid, SIGKILL);
    // The host must be dead and reaped before --who is asked, or the answer would depend on which
    // of them was quicker.
    ASSERT_TRUE(WIFSIGNALED(v.wait_exit(5000)));
    /* Its semaphores and segment are still there, and SEM_ACTIVE still 0. */
    ASSERT_NE(semget(SEM_KEY, 0, 0), -1);
    int status;
    std::string out = run({build_path("host/vantord"), "--who"}, &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "vantord --who: no BBS is running here\n");
}

/* A host in an IPC namespace of its own, as the service runs: its segment is
 * out of this shell's sight, yet --who has the table from the host over its
 * console socket, and shmdump entered into its namespace reads the pools. */
TEST(Who, AHostInAnIpcNamespaceOfItsOwnIsStillSeen)
{
    vantord_proc v;
    v.own_ipc = true;
    ASSERT_TRUE(v.start({"--lines", "2"}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Apart Player"));
    int status;
    std::string out = run({build_path("host/vantord"), "--who", "--state", v.state}, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out.rfind("vantord 1.0, 2 lines\nState directory: " + v.state + "\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n   0  Apart Player                    at the menu  -        -          /dev/pts/"),
              std::string::npos)
        << out;

    scratch_dir elsewhere;
    out = run({build_path("host/vantord"), "--who", "--state", elsewhere.path}, &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "vantord --who: no BBS is running here\n");

    out = run({"nsenter", "--ipc", "--target", std::to_string(v.pid), build_path("tools/shmdump"), "--lines"},
              &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("user \"Apart Player\""), std::string::npos) << out;
}
