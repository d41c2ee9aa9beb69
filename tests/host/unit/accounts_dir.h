/*
 * accounts_dir.h - a state directory of the test's own with the accounts
 * store opened on it as the host opens it, for the unit tests of the
 * accounts and their keys.
 */
#ifndef TESTS_HOST_UNIT_ACCOUNTS_DIR_H
#define TESTS_HOST_UNIT_ACCOUNTS_DIR_H

#include "files.h"

#include <gtest/gtest.h>
#include <string>

class AccountsDir : public ::testing::Test {
  protected:
    /* The host's log kept off standard output. */
    void SetUp() override;
    void TearDown() override;
    /* Close the store and open it again on state(); false, with the reason
     * as a test failure, when it cannot be opened. */
    bool open();
    std::string state() const { return dir.path + "/state"; }
    scratch_dir dir;
};

#endif
