/* What another local user could plant in the host's way: a state directory
 * they own or may write, a link in place of the host key, the accounts
 * file or the log. The host refuses each at its start, with a message that
 * says how to mend it, and touches nothing it refused. */
#include "program.h"
#include "vantord_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
