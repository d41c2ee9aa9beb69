/* The running host's record in the runtime directory: where it lives, that
 * the directory is the user's alone, and that only a running vantord's
 * record names a state directory (a dead host's, a zombie's, or a pid taken
 * since by another program name none). */
#include "base/runtime.h"

#include "clock.h"
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* A runtime directory of the test's own as XDG_RUNTIME_DIR, for one test. */
struct RuntimeRecord : ::testing::Test {
    scratch_dir xdg;
    std::string record;
    void SetUp() override
    {
        setenv("XDG_RUNTIME_DIR", xdg.path.c_str(), 1);
        record = xdg.path + "/vantord/host";
    }
};

/* A child that is a "vantord" to /proc (its name) and waits; killed and
 * reaped when the test is over, whichever way it ends. It is made only
 * once the child has taken the name. */
struct fake_host {
    pid_t pid = -1;
    fake_host()
    {
        int named[2];
        if (pipe(named) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, "vantord");
            close(named[1]);
            for (;;)
                pause();
        }
        close(named[1]);
        char c;
        while (pid > 0 && read(named[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(named[0]);
    }
    ~fake_host() { end(); }
    /* Kill it, leaving it a zombie until reap. */
    void kill_it()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
    void end()
    {
        kill_it();
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

TEST_F(RuntimeRecord, TheHostsRecordNamesItsStateFromAnyDirectoryUntilItHasGone)
{
    scratch_dir state;
    ASSERT_EQ(chdir(state.path.c_str()), 0);
    mkdir("st", 0700);
    std::string why;
    ASSERT_EQ(runtime_record("st", &why), 0) << why;
    struct stat st;
    ASSERT_EQ(stat((xdg.path + "/vantord").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(record), std::to_string(getpid()) + "\n" + state.path + "/st\n");
    ASSERT_EQ(chdir("/"), 0);

    /* This test's own pid is no vantord. */
    std::string dir;
    pid_t pid = 0;
    EXPECT_EQ(runtime_lookup(&dir, &pid), -1);

    fake_host host;
    ASSERT_GT(host.pid, 0);
    ASSERT_TRUE(write_file(record, std::to_string(host.pid) + "\n/srv/bbs state\n", 0600));
    EXPECT_EQ(runtime_lookup(&dir, &pid), 0);
    EXPECT_EQ(dir, "/srv/bbs state");
    EXPECT_EQ(pid, host.pid);
    /* Ended but not reaped yet, then gone. */
    host.kill_it();
    EXPECT_TRUE(eventually([&] { return runtime_lookup(&dir, &pid) == -1; })) << "a zombie is not a running host";
    host.end();
    EXPECT_EQ(runtime_lookup(&dir, &pid), -1);
}

TEST_F(RuntimeRecord, OnlyARecordOfTheRightShapeCounts)
{
    fake_host host;
    ASSERT_GT(host.pid, 0);
    std::string why;
    ASSERT_EQ(runtime_record("/srv", &why), 0) << why;
    std::string p = std::to_string(host.pid);
    const std::string records[] = {
        "",
        "\n/srv\n",
        p + "x\n/srv\n",
        p + "\nsrv\n",
        p + "\n/srv",
        p + "\n\n",
        "0\n/srv\n",
        "-" + p + "\n/srv\n",
        p + "\n/" + std::string(9000, 'x') + "\n",
    };
    for (const std::string &r : records) {
        ASSERT_TRUE(write_file(record, r, 0600)) << r;
        std::string dir;
        pid_t pid;
        EXPECT_EQ(runtime_lookup(&dir, &pid), -1) << r;
    }
    ASSERT_TRUE(write_file(record, p + "\n/srv\n", 0600));
    std::string dir;
    pid_t pid;
    EXPECT_EQ(runtime_lookup(&dir, &pid), 0) << "the well-formed record";
}

/* A runtime directory that others may enter, or that is another user's, is
 * used neither for the record nor for the look-up. */
TEST_F(RuntimeRecord, ADirectoryNotTheUsersAloneIsNotUsed)
{
    fake_host host;
    ASSERT_GT(host.pid, 0);
    std::string why;
    ASSERT_EQ(runtime_record("/srv", &why), 0) << why;
    ASSERT_TRUE(write_file(record, std::to_string(host.pid) + "\n/srv\n", 0600));
    std::string dir;
    pid_t pid;
    ASSERT_EQ(runtime_lookup(&dir, &pid), 0);

    std::string rdir = xdg.path + "/vantord";
    ASSERT_EQ(chmod(rdir.c_str(), 0755), 0);
    EXPECT_EQ(runtime_lookup(&dir, &pid), -1);
    EXPECT_EQ(runtime_record("/srv", &why), -1);
    EXPECT_NE(why.find("is not this user's alone (it must be mode 0700)"), std::string::npos) << why;

    ASSERT_EQ(chmod(rdir.c_str(), 0700), 0);
    EXPECT_EQ(runtime_lookup(&dir, &pid), 0);
    /* Another user's (where this test may hand it to one). */
    if (chown(rdir.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(runtime_lookup(&dir, &pid), -1);
        EXPECT_EQ(runtime_record("/srv", &why), -1);
        EXPECT_EQ(chown(rdir.c_str(), geteuid(), getegid()), 0);
    }
}

TEST_F(RuntimeRecord, TheHostForgetsOnlyItsOwnRecord)
{
    std::string why;
    ASSERT_EQ(runtime_record("/srv", &why), 0) << why;
    runtime_forget();
    EXPECT_NE(access(record.c_str(), F_OK), 0);
    ASSERT_TRUE(write_file(record, "1\n/srv\n", 0600));
    runtime_forget();
    EXPECT_EQ(read_file(record), "1\n/srv\n") << "another host's record was removed";
}

/* $XDG_RUNTIME_DIR when it is an absolute path, else /run for root, else a
 * directory of the user's under /tmp. */
TEST(Runtime, TheDirectoryFollowsTheEnvironmentAndTheUser)
{
    struct row {
        const char *xdg; /* null: unset */
        uid_t uid;
        std::string dir;
    };
    const row rows[] = {
        {"/run/user/1000", 0, "/run/user/1000/vantord"},
        {"relative/dir", 0, "/run/vantord"},
        {nullptr, 0, "/run/vantord"},
        {nullptr, 65534, "/tmp/vantord-65534"},
        {"/run/user/65534", 65534, "/run/user/65534/vantord"},
    };
    for (const row &r : rows) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            if (r.xdg != nullptr)
                setenv("XDG_RUNTIME_DIR", r.xdg, 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            if (r.uid != 0 && setuid(r.uid) != 0)
                _exit(77);
            std::string dir = runtime_dir();
            ssize_t w = write(fds[1], dir.data(), dir.size());
            _exit(w == static_cast<ssize_t>(dir.size()) ? 0 : 1);
        }
        close(fds[1]);
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot become another user here";
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), r.dir) << (r.xdg ? r.xdg : "unset");
    }
}
