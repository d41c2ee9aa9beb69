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
    std::string found;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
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
    return run_program({"sh", "-c", "command -v " + program}).exited_with(0);
}

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_options o;
        o.merge_err = true;
        program_result r =
            run_program({"cpack", "-G", "DEB", "-B", out.path, "--config", build_path("CPackConfig.cmake")}, o);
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
    const std::string held[] = {prefix + "bin/vantord",          prefix + "bin/qvxt-mkdat",
                                prefix + "bin/qvxt-top",         prefix + "bin/shmdump",
                                prefix + "lib/qvxt/playqvxt",    prefix + "lib/qvxt/qvxt",
                                prefix + "share/qvxt/qvxt.dat",  prefix + "share/qvxt/qvxt.act",
                                prefix + "share/man/man8/vantord.8.gz", prefix + "share/doc/qvxt/copyright",
                                "./etc/vantord.conf",           "./lib/systemd/system/vantord.service",
                                "./var/lib/vantord/"};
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
    program_result r = run_program({"lintian", "--tag-display-limit", "0", deb}, o);
    ASSERT_NE(r.status, -1) << "lintian did not finish";
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_NE(line.compare(0, 3, "E: "), 0) << line;
}

TEST_F(Package, TheServiceUnitVerifies)
{
    scratch_dir root;
    ASSERT_TRUE(run_program({"dpkg-deb", "-x", deb, root.path}).exited_with(0));
    std::string unit = read_file(root.file("lib/systemd/system/vantord.service"));
    const char *const settings[] = {"User=vantord\n",    "StateDirectory=vantord\n", "ProtectSystem=strict\n",
                                    "ProtectHome=yes\n", "NoNewPrivileges=yes\n",    "PrivateTmp=yes\n",
                                    "Restart=on-failure\n", "ExecStart=" QVXT_TEST_PREFIX "/bin/vantord\n"};
    for (const char *s : settings)
        EXPECT_NE(unit.find(s), std::string::npos) << s;
    if (!have("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed here (scripts/deps installs systemd)";
    /* The package is not installed on this machine: the unit is checked as
     * it is, but with its program and manual pages where the package was
     * unpacked. */
    std::string here = unit;
    const std::string exec = "ExecStart=" QVXT_TEST_PREFIX "/bin/vantord";
    here.replace(here.find(exec), exec.size(), "ExecStart=" + root.path + QVXT_TEST_PREFIX "/bin/vantord");
    ASSERT_TRUE(write_file(root.file("vantord.service"), here));
    program_options o;
    o.merge_err = true;
    o.env = {"MANPATH=" + root.path + QVXT_TEST_PREFIX "/share/man"};
    program_result r = run_program({"systemd-analyze", "verify", root.file("vantord.service")}, o);
    EXPECT_TRUE(r.exited_with(0)) << r.out;
    EXPECT_EQ(r.out, "");

    /* The sandbox the unit asks for, as systemd rates it: 4.0 or below. */
    r = run_program({"systemd-analyze", "security", "--offline=yes", "--no-pager", root.file("vantord.service")}, o);
    size_t at = r.out.find("Overall exposure level for vantord.service: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double level = atof(r.out.c_str() + at + 44);
    EXPECT_LE(level, 4.0) << r.out.substr(at);
    EXPECT_NE(unit.find("PrivateIPC=yes\n"), std::string::npos);
}
