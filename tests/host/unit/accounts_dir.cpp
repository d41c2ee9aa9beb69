/*
 * accounts_dir.cpp - the accounts store of a test's own state directory.
 */
#include "accounts_dir.h"

#include "accounts/accounts.h"
#include "base/log.h"

void AccountsDir::SetUp() { log_to_stdout(0); }

void AccountsDir::TearDown() { accounts_close(); }

bool AccountsDir::open()
{
    std::string why;
    accounts_close();
    bool ok = accounts_open(state(), 0, &why) == 0;
    EXPECT_TRUE(ok) << why;
    return ok;
}
