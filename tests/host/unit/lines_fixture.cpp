/*
 * lines_fixture.cpp - the host's lines in-process.
 */
#include "lines_fixture.h"

#include "base/log.h"
#include "base/options.h"
#include "core.h"
#include "memory_conn.h"

void LinesInProcess::SetUp()
{
    log_to_stdout(0);
    use_options({});
    ASSERT_EQ(host_create(LINES, "/tmp/qvxt-work/", "/tmp/qvxt-bbs/"), 0) << host_error();
    std::string why;
    ASSERT_EQ(lines_open(LINES, &why), 0) << why;
}

void LinesInProcess::TearDown()
{
    lines_close();
    host_destroy();
}

void LinesInProcess::use_options(std::vector<std::string> words)
{
    std::vector<char *> argv{const_cast<char *>("vantord")};
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    host_options o;
    std::string why;
    ASSERT_EQ(options_parse(static_cast<int>(argv.size()) - 1, argv.data(), &o, &why), 0) << why;
    options_use(o);
}

line *LinesInProcess::call(int n, const std::string &addr)
{
    line *ln = line_at(n);
    line_attach(ln, memory_conn_new(addr, &screens[n]));
    return ln;
}

line *LinesInProcess::logged_in(int n, const account &a)
{
    line *ln = call(n);
    line_log_in(ln, a);
    return ln;
}

line *LinesInProcess::logged_in(int n) { return logged_in(n, account_new("Caller " + std::to_string(n))); }

std::string LinesInProcess::shown(int n)
{
    out_flush(line_at(n));
    std::string s = screens[n];
    screens[n].clear();
    return s;
}

void LinesInProcess::hang_up(int n)
{
    line *ln = line_at(n);
    line_release(ln);
    ln->link.c->ops->destroy(ln->link.c);
    ln->link = line_link{};
    screens[n].clear();
}
