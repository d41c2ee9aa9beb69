/* What another local user could plant in the host's way: a state directory
 * they own or may write, a link in place of the host key, the accounts
 * file or the log. The host refuses each at its start, with a message that
 * says how to mend it, and touches nothing it refused. */
#include "program.h"
#include "vantord_runner.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

/* A state directory of the test's, under a directory every user may pass. */
struct planted {
    scratch_dir dir;
    std::string state = dir.file("state");
    planted() { mkdir(state.c_str(), 0700); }
};

static program_result start_host(const std::vector<std::string> &more)
{
    std::vector<std::string> argv = {build_path("host/vantord"), "--listen", "127.0.0.1:0", "--ssh", "127.0.0.1:0"};
    argv.insert(argv.end(), more.begin(), more.end());
    program_options o;
    o.merge_err = true;
    o.timeout_ms = 10000;
    return run_program(argv, o);
}

TEST(StateTrust, AStateDirectoryOrFileAnotherUserCouldPlantIsRefusedAtStart)
{
    struct row {
        const char *what;
        void (*plant)(const planted &p);
        const char *message;
    };
    const row rows[] = {
        {"a state directory others may write", [](const planted &p) { chmod(p.state.c_str(), 0770); },
         "may be written by others (mode 0770): take that away with chmod go-w"},
        {"a state directory of another user",
         [](const planted &p) {
             /* Only root may give a directory away; otherwise the row proves
              * nothing and the host's own refusal below stands alone. */
             if (geteuid() == 0)
                 ASSERT_EQ(chown(p.state.c_str(), 65534, 65534), 0);
             else
                 chmod(p.state.c_str(), 0777);
         },
         geteuid() == 0 ? "belongs to uid 65534, not to this user" : "may be written by others"},
        {"a link in place of the host key",
         [](const planted &p) {
             ASSERT_TRUE(write_file(p.dir.file("planted_key"), "-----BEGIN OPENSSH PRIVATE KEY-----\n", 0600));
             ASSERT_EQ(symlink(p.dir.file("planted_key").c_str(), (p.state + "/ssh_host_ed25519_key").c_str()), 0);
         },
         "cannot read the SSH host key " /* ... */},
        {"a host key others may read",
         [](const planted &p) {
             ASSERT_TRUE(write_file(p.state + "/ssh_host_ed25519_key", "-----BEGIN OPENSSH PRIVATE KEY-----\n", 0644));
         },
         "may be read or written by others (mode 0644): chmod 0600"},
        {"a link in place of the accounts file",
         [](const planted &p) {
             ASSERT_TRUE(write_file(p.dir.file("planted_accounts"), "", 0600));
             ASSERT_EQ(symlink(p.dir.file("planted_accounts").c_str(), (p.state + "/accounts").c_str()), 0);
         },
         "accounts: it is a symbolic link"},
        {"an accounts file others may read",
         [](const planted &p) { ASSERT_TRUE(write_file(p.state + "/accounts", "", 0644)); },
         "accounts may be read or written by others"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        planted p;
        r.plant(p);
        program_result res = start_host({"--state", p.state});
        EXPECT_TRUE(res.exited_with(1)) << res.out;
        EXPECT_NE(res.out.find(r.message), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("listening"), std::string::npos) << res.out;
    }
    /* The planted key is never replaced nor written through. */
    planted p;
    ASSERT_TRUE(write_file(p.dir.file("planted_key"), "not ours\n", 0600));
    ASSERT_EQ(symlink(p.dir.file("planted_key").c_str(), (p.state + "/ssh_host_ed25519_key").c_str()), 0);
    start_host({"--state", p.state});
    EXPECT_EQ(read_file(p.dir.file("planted_key")), "not ours\n");
}

TEST(StateTrust, TheLogIsNeverALinkAndIsBroughtToItsMode)
{
    planted p;
    ASSERT_TRUE(write_file(p.dir.file("elsewhere"), "", 0600));
    ASSERT_EQ(symlink(p.dir.file("elsewhere").c_str(), p.dir.file("linked.log").c_str()), 0);
    program_result res = start_host({"--state", p.state, "--log", p.dir.file("linked.log")});
    EXPECT_TRUE(res.exited_with(1)) << res.out;
    EXPECT_NE(res.out.find("cannot open the log file " + p.dir.file("linked.log") + ": it is a symbolic link"),
              std::string::npos)
        << res.out;
    EXPECT_EQ(read_file(p.dir.file("elsewhere")), "");

    /* An existing log that every user could read is the host's alone from
     * its start on. */
    ASSERT_TRUE(write_file(p.dir.file("open.log"), "an earlier line\n", 0666));
    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", p.state, "--log", p.dir.file("open.log")}));
    struct stat st;
    ASSERT_EQ(stat(p.dir.file("open.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

/* A listener of another user's in the host's place at vantord.sock: the
 * operator's --attach and --stop ask who serves the socket before they send
 * a byte, and turn away what no host of ours would be. */
TEST(StateTrust, AttachSendsNothingToAListenerThatIsNoHostOfOurs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the listener must be another user's, which only root can set up";
    planted p;
    ASSERT_EQ(chmod(p.state.c_str(), 0755), 0);
    std::string path = p.state + "/vantord.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t fake = fork();
    if (fake == 0) {
        /* The fake listens as nobody: the socket's credentials are its own. */
        if (setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 4) != 0)
            _exit(1);
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            char buf[256];
            ssize_t n;
            while (c != -1 && (n = read(c, buf, sizeof buf)) > 0)
                (void)!write(told[1], buf, static_cast<size_t>(n));
            if (c != -1)
                close(c);
        }
    }
    ASSERT_GT(fake, 0);
    close(fd);
    close(told[1]);
    ASSERT_TRUE(eventually([&] {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool up = connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(probe);
        return up;
    }));
    program_options o;
    o.merge_err = true;
    o.timeout_ms = 10000;
    for (const char *how : {"--attach", "--stop"}) {
        program_result r = run_program({build_path("host/vantord"), how, "--state", p.state}, o);
        EXPECT_TRUE(r.exited_with(1)) << how << ": " << r.out;
        EXPECT_NE(r.out.find("is served by uid 65534, neither root nor its directory's owner"), std::string::npos)
            << how << ": " << r.out;
    }
    kill(fake, SIGKILL);
    waitpid(fake, nullptr, 0);
    char buf[256];
    fcntl(told[0], F_SETFL, O_NONBLOCK);
    EXPECT_LE(read(told[0], buf, sizeof buf), 0) << "the fake listener was sent bytes";
    close(told[0]);
}
