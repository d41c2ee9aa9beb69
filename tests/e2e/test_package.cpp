/* The Debian package built by CPack: what it holds, its maintainer scripts
 * and conffiles, lintian with no error, and its service unit through
 * systemd-analyze verify. A tool that cannot run here skips its part with
 * a message. */
#include "program.h"
#include "vantord_runner.h"

#include <dirent.h>
#include <sstream>

/* The one .deb in dir, or empty. */
static std::string the_deb(const std::string &dir)
{
    // Stays empty when the directory cannot be opened or nothing matches; with several matches the
    // last one read wins.
    std::string found;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        // The size test comes before size() - 4, which would wrap around on a shorter name. A name
        // such as "qvxt_1_all.deb" passes both comparisons.
        if (name.compare(0, 5, "qvxt_") == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
            found = dir + "/" + name;
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

/* Whether a program can be found on the PATH. */
static bool have(const std::string &program)
{
    // "command -v" is built into the shell, hence sh. The name goes into the command line
    // unquoted, so it must be a plain word.
    return run_program({"sh", "-c", "command -v " + program}).exited_with(0);
}

// Each test builds a package of its own in a fresh directory, so none depends on another having
// run.
class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_options o;
        o.merge_err = true;
        program_result r =
            run_program({"cpack", "-G", "DEB", "-B", out.path, "--config", build_path("CPackConfig.cmake")}, o);
        // A fatal failure here keeps the test body from running, so the tests can take deb as a
        // built package.
        ASSERT_TRUE(r.exited_with(0)) << r.out;
        deb = the_deb(out.path);
        ASSERT_FALSE(deb.empty()) << r.out;
    }
    scratch_dir out;
    std::string deb;
};

TEST_F(Package, HoldsTheSystemItsUserAndItsConffile)
{
    program_result contents = run_program({"dpkg-deb", "--contents", deb});
    ASSERT_TRUE(contents.exited_with(0)) << contents.err;
    const std::string prefix = "." QVXT_TEST_PREFIX "/";
    const std::string held[] = {prefix + "bin/vantord",          prefix + "bin/qvxt-door",
                                prefix + "share/man/man1/qvxt-door.1.gz", prefix + "bin/qvxt-mkdat",
                                prefix + "bin/qvxt-top",         prefix + "bin/shmdump",
                                prefix + "lib/qvxt/playqvxt",    prefix + "lib/qvxt/qvxt",
                                prefix + "share/qvxt/qvxt.dat",  prefix + "share/qvxt/qvxt.act",
                                prefix + "share/man/man8/vantord.8.gz", prefix + "share/doc/qvxt/copyright",
                                "./etc/vantord.conf",           "./lib/systemd/system/vantord.service",
                                "./lib/systemd/system/vantord@.service", "./var/lib/vantord/"};
    for (const std::string &f : held)
        EXPECT_NE(contents.out.find(" " + f + "\n"), std::string::npos) << f << "\n" << contents.out;

    program_result depends = run_program({"dpkg-deb", "--field", deb, "Depends"});
    EXPECT_NE(depends.out.find("adduser"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libtelnet"), std::string::npos) << depends.out;

    scratch_dir ctrl;
    ASSERT_TRUE(run_program({"dpkg-deb", "--control", deb, ctrl.path}).exited_with(0));
    EXPECT_EQ(read_file(ctrl.file("conffiles")), "/etc/vantord.conf\n");
    std::string postinst = read_file(ctrl.file("postinst"));
    EXPECT_NE(postinst.find("adduser --system --ingroup vantord"), std::string::npos) << postinst;
    EXPECT_NE(postinst.find("chown vantord:vantord /var/lib/vantord"), std::string::npos) << postinst;
}

TEST_F(Package, LintianFindsNoError)
{
    if (!have("lintian"))
        GTEST_SKIP() << "lintian is not installed here (scripts/deps installs it)";
    program_options o;
    o.merge_err = true;
    o.timeout_ms = 240000;
    // A limit of 0 lifts lintian's cap on repeats of one tag, so every error gets its line.
    program_result r = run_program({"lintian", "--tag-display-limit", "0", deb}, o);
    // Other exit statuses are let through, because the verdict comes from the lines printed.
    ASSERT_NE(r.status, -1) << "lintian did not finish";
    std::istringstream lines(r.out);
    std::string line;
    // Errors begin with "E: "; warnings, which begin with "W: ", do not fail the test.
    while (std::getline(lines, line))
        EXPECT_NE(line.compare(0, 3, "E: "), 0) << line;
}

/* The unit file name from the package unpacked at root: the settings it
 * must hold, systemd-analyze verify with no word, and the sandbox as
 * systemd rates it, 4.0 or below. Called last: it may skip the test. */
static void check_unit(const scratch_dir &root, const std::string &name, const std::string &exec)
{
    std::string unit = read_file(root.file("lib/systemd/system/" + name));
    const std::string settings[] = {"User=vantord\n",    "ProtectSystem=strict\n", "ProtectHome=yes\n",
                                    "NoNewPrivileges=yes\n", "PrivateTmp=yes\n",    "PrivateIPC=yes\n",
                                    "Restart=on-failure\n", "ExecStart=" + exec + "\n"};
    for (const std::string &s : settings)
        EXPECT_NE(unit.find(s), std::string::npos) << name << ": " << s;
    if (!have("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed here (scripts/deps installs systemd)";
    /* The package is not installed on this machine: the unit is checked as
     * it is, but with its program and manual pages where the package was
     * unpacked. */
    std::string here = unit;
    const std::string program = "ExecStart=" QVXT_TEST_PREFIX "/bin/vantord";
    here.replace(here.find(program), program.size(), "ExecStart=" + root.path + QVXT_TEST_PREFIX "/bin/vantord");
    EXPECT_TRUE(write_file(root.file(name), here));
    program_options o;
    o.merge_err = true;
    o.env = {"MANPATH=" + root.path + QVXT_TEST_PREFIX "/share/man"};
    program_result r = run_program({"systemd-analyze", "verify", root.file(name)}, o);
    EXPECT_TRUE(r.exited_with(0)) << name << ": " << r.out;
    EXPECT_EQ(r.out, "");

    r = run_program({"systemd-analyze", "security", "--offline=yes", "--no-pager", root.file(name)}, o);
    size_t at = r.out.find("Overall exposure level for ");
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at != std::string::npos) {
        double level = atof(r.out.c_str() + r.out.find(": ", at) + 2);
        EXPECT_LE(level, 4.0) << r.out.substr(at);
    }
}

TEST_F(Package, TheServiceUnitVerifies)
{
    scratch_dir root;
    ASSERT_TRUE(run_program({"dpkg-deb", "-x", deb, root.path}).exited_with(0));
    std::string unit = read_file(root.file("lib/systemd/system/vantord.service"));
    EXPECT_NE(unit.find("StateDirectory=vantord\n"), std::string::npos);
    check_unit(root, "vantord.service", QVXT_TEST_PREFIX "/bin/vantord");
}

TEST_F(Package, TheRoomsTemplateVerifiesWithTheSameSandbox)
{
    scratch_dir root;
    ASSERT_TRUE(run_program({"dpkg-deb", "-x", deb, root.path}).exited_with(0));
    std::string rooms = read_file(root.file("lib/systemd/system/vantord@.service"));
    EXPECT_NE(rooms.find("StateDirectory=vantord/%i\n"), std::string::npos);
    /* Every line of the service but its name, its command and its state
     * is the template's too: the same sandbox. */
    std::string one = read_file(root.file("lib/systemd/system/vantord.service"));
    std::istringstream lines(one);
    std::string line;
    while (std::getline(lines, line)) {
        bool its_own = line.compare(0, 12, "Description=") == 0 || line.compare(0, 10, "ExecStart=") == 0 ||
                       line.compare(0, 15, "StateDirectory=") == 0;
        EXPECT_TRUE(its_own || rooms.find(line + "\n") != std::string::npos) << line;
    }
    check_unit(root, "vantord@.service",
               QVXT_TEST_PREFIX "/bin/vantord --config " QVXT_TEST_SYSCONF "/vantord/%i.conf --state %S/vantord/%i");
}
