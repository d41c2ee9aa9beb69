/*
 * lines_fixture.h - the host's lines in-process, for the unit tests of the
 * layers above the core: a segment of the test's own made by the core,
 * eight lines with their ptys, the options vantord would take, and callers
 * on memory connections whose screens the test reads.
 */
#ifndef TESTS_HOST_UNIT_LINES_FIXTURE_H
#define TESTS_HOST_UNIT_LINES_FIXTURE_H

#include "accounts/accounts.h"
#include "lines/line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class LinesInProcess : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /* Use the options vantord would take from words: its defaults for none. */
    void use_options(std::vector<std::string> words);
    /* A caller from addr on line n, its screen kept for shown(n). */
    line *call(int n, const std::string &addr = "10.0.0.1");
    /* A caller past the login on line n, at the menu with nothing shown yet,
     * with account a or one named "Caller n". */
    line *logged_in(int n, const account &a);
    line *logged_in(int n);
    /* What line n's caller has been shown since the last look. */
    std::string shown(int n);
    /* Take line n back to idle and drop its connection, as the host does
     * once its caller has gone. */
    void hang_up(int n);

    static constexpr int LINES = 8;
    std::string screens[LINES];
};

#endif
