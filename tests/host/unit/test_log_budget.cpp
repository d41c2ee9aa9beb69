/* The log's budget per address: the first connects and refusals of a
 * minute are logged, the rest counted and told in one line when the
 * minute is over. */
#include "base/clock.h"
#include "base/log.h"
#include "files.h"
#include "occurrences.h"

#include <gtest/gtest.h>

TEST(LogBudget, AnAddressGetsAFewLinesAMinuteAndOneCountForTheRest)
{
    scratch_dir d;
    log_to_stdout(0);
    std::string why;
    ASSERT_EQ(log_open(d.file("log"), &why), 0) << why;
    clock_set_for_test(1000);
    log_set_budget(5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(log_budget("192.0.2.1"), 1) << i;
    EXPECT_EQ(log_budget("192.0.2.1"), 0);
    EXPECT_EQ(log_budget("198.51.100.1"), 1) << "another address has its own";
    /* A quiet caller's routine line takes its share the same way. */
    EXPECT_EQ(log_budget("192.0.2.1"), 0);
    log_budget_flush();
    EXPECT_EQ(log_budget_next(), 1000 + LOG_WINDOW_MS);
    clock_advance_for_test(LOG_WINDOW_MS - 1);
    log_budget_flush();
    std::string text = read_file(d.file("log"));
    EXPECT_EQ(occurrences(text, "more connections"), 0u) << text;
    clock_advance_for_test(1);
    log_budget_flush();
    text = read_file(d.file("log"));
    EXPECT_EQ(occurrences(text, "2 more connections and refusals from 192.0.2.1 in the last minute"), 1u) << text;
    EXPECT_EQ(occurrences(text, "198.51.100.1"), 0u) << "an address that stayed within its budget has no line\n"
                                                     << text;
    EXPECT_EQ(log_budget_next(), INT64_MAX);
    /* The next minute begins afresh. */
    EXPECT_EQ(log_budget("192.0.2.1"), 1);
    clock_set_for_test(-1);
}
