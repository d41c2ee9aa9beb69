/* Running the tools as real processes, and the files the tests give them. */
#ifndef QVXT_TESTS_TOOL_RUN_H
#define QVXT_TESTS_TOOL_RUN_H

#include "files.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

/* What a finished tool run left behind. */
struct tool_result {
    int status;             /* exit status; -1 when it did not exit normally */
    std::string out;
    std::string err;
};

/* Run build/tools/NAME with args in directory dir; standard input is empty. */
tool_result run_tool(const std::string &name, const std::vector<std::string> &args, const std::string &dir);

/* The path of a file under tests/tools/fixtures. */
std::string fixture_path(const std::string &name);

bool file_exists(const std::string &path);

/* A test with a fresh directory of its own, removed after a passing test and
 * kept, with its path printed, after a failing one (so it is not a
 * scratch_dir, which always goes). */
class ToolTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override;
    void TearDown() override;

    /* The path of name inside the test's directory. */
    std::string at(const std::string &name) const { return dir + "/" + name; }
    /* Write name in the test's directory and return its path. */
    std::string put(const std::string &name, const std::string &bytes) const;
    /* The names in the test's directory. */
    std::vector<std::string> listing() const;
};

#endif
