/* Running the tools as real processes, and the files the tests give them. */
#include "tool_run.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

std::string build_dir()
{
    const char *value = getenv("QVXT_BUILD_DIR");
    return value != nullptr ? value : ".";
}

std::string fixture_path(const std::string &name)
{
    return std::string(QVXT_TOOLS_FIXTURES) + "/" + name;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

tool_result run_tool(const std::string &name, const std::vector<std::string> &args, const std::string &dir)
{
    std::string tool = build_dir() + "/tools/" + name;
    std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
    std::vector<char *> argv;
    posix_spawn_file_actions_t actions;
    tool_result r{-1, "", ""};
    pid_t pid;
    int wstatus;

    argv.push_back(const_cast<char *>(tool.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    /* The tools take relative paths from the test's directory. */
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << tool;
        return r;
    }
    EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

void ToolTest::SetUp()
{
    std::string templ = (getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + std::string("/qvxt-tools.XXXXXX");
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir = templ;
}

void ToolTest::TearDown()
{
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
    write_file(at(name), bytes);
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
