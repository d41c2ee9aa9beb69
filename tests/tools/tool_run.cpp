/* Running the tools as real processes, and the files the tests give them. */
#include "tool_run.h"

#include "program.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts built tools as child processes and gives each test a directory that serves as their
// working directory. SetUp creates it, put fills it, run_tool turns the wait status into a plain
// exit status, and TearDown empties and removes it through listing unless the test failed.
std::string fixture_path(const std::string &name)
{
    return std::string(QVXT_TOOLS_FIXTURES) + "/" + name;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

tool_result run_tool(const std::string &name, const std::vector<std::string> &args, const std::string &dir)
{
    std::vector<std::string> argv{build_path("tools/" + name)};
    argv.insert(argv.end(), args.begin(), args.end());
    program_options o;
    /* The tools take relative paths from the test's directory. */
    o.cwd = dir;
    program_result p = run_program(argv, o);
    EXPECT_NE(p.status, -1) << "cannot run " << argv[0];
    // A status of -1 means the program could not be run and is no wait status, so it is ruled out
    // before WIFEXITED looks at it; death by a signal gives -1 too.
    return tool_result{p.status != -1 && WIFEXITED(p.status) ? WEXITSTATUS(p.status) : -1, p.out, p.err};
}

void ToolTest::SetUp()
{
    std::string templ = (getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + std::string("/qvxt-tools.XXXXXX");
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir = templ;
}

void ToolTest::TearDown()
{
    // This also covers a failed mkdtemp: dir is then still empty, and at() would name paths under
    // the root.
    if (HasFailure()) {
        printf("files of this test kept in %s\n", dir.c_str());
        return;
    }
    for (const std::string &name : listing())
        unlink(at(name).c_str());
    rmdir(dir.c_str());
}

std::string ToolTest::put(const std::string &name, const std::string &bytes) const
{
    EXPECT_TRUE(write_file(at(name), bytes)) << "cannot write " << at(name);
    return at(name);
}

std::vector<std::string> ToolTest::listing() const
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}
