/* The log's budget per address: the first connects and refusals of a
 * minute are logged, the rest counted and told in one line when the
 * minute is over; a quiet line's events count for its caller's address. */
#include "base/clock.h"
#include "base/log.h"
#include "files.h"

#include <gtest/gtest.h>

static int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

TEST(LogBudget, AnAddressGetsAFewLinesAMinuteAndOneCountForTheRest)
{
    scratch_dir d;
    log_to_stdout(0);
    ASSERT_EQ(log_open(d.file("log").c_str()), 0);
    clock_set_for_test(1000);
    log_set_budget(5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(log_budget("192.0.2.1"), 1) << i;
    EXPECT_EQ(log_budget("192.0.2.1"), 0);
    EXPECT_EQ(log_budget("198.51.100.1"), 1) << "another address has its own";
    /* A line whose connect was not logged: its routine lines are counted
     * too, until the line is loud again; other events are logged. */
    log_quiet(3, "192.0.2.1");
    log_routine(3, "hang-up: quiet caller");
    log_event(3, "login failed: always told");
    log_quiet(3, "");
    log_routine(3, "loud again");
    log_budget_flush();
    EXPECT_EQ(log_budget_next(), 1000 + LOG_WINDOW_MS);
    clock_advance_for_test(LOG_WINDOW_MS - 1);
    log_budget_flush();
    std::string text = read_file(d.file("log"));
    EXPECT_EQ(count_of(text, "more connections"), 0) << text;
    EXPECT_EQ(count_of(text, "quiet caller"), 0) << text;
    EXPECT_EQ(count_of(text, "loud again"), 1) << text;
    EXPECT_EQ(count_of(text, "always told"), 1) << text;
    clock_advance_for_test(1);
    log_budget_flush();
    text = read_file(d.file("log"));
    EXPECT_EQ(count_of(text, "2 more connections and refusals from 192.0.2.1 in the last minute"), 1) << text;
    EXPECT_EQ(count_of(text, "198.51.100.1"), 0) << "an address that stayed within its budget has no line\n" << text;
    EXPECT_EQ(log_budget_next(), INT64_MAX);
    /* The next minute begins afresh. */
    EXPECT_EQ(log_budget("192.0.2.1"), 1);
    clock_set_for_test(-1);
}
