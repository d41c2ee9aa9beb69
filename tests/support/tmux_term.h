/*
 * tmux_term.h - a real terminal for the tests: a tmux server of the test's
 * own (its socket in a scratch directory, no configuration read) with one
 * window running a program, its keys typed and its screen read back.
 */
#ifndef TESTS_SUPPORT_TMUX_TERM_H
#define TESTS_SUPPORT_TMUX_TERM_H

#include <functional>
#include <string>
#include <vector>

class tmux_term {
public:
    /* A server whose socket is the given path; it is killed on destruction. */
    explicit tmux_term(const std::string &socket) : sock(socket) {}
    ~tmux_term();
    tmux_term(const tmux_term &) = delete;
    tmux_term &operator=(const tmux_term &) = delete;
    /* Open a window of width x height running command (through the shell). */
    bool start(const std::string &command, int width = 80, int height = 24);
    /* Type text as it is, then keys by tmux's names ("Enter", "Up", "BSpace"). */
    void type(const std::string &text);
    void keys(const std::vector<std::string> &names);
    /* The screen's rows, trailing blanks and empty last rows left off. */
    std::vector<std::string> rows();
    /* The cursor's column and row, from 0. */
    bool cursor(int *x, int *y);
    /* Wait until cond holds for the rows; returns its last value, the rows
     * last read in *shown. */
    bool wait_rows(const std::function<bool(const std::vector<std::string> &)> &cond,
                   std::vector<std::string> *shown, int timeout_ms = 10000);
    /* Wait until some row holds each of the needles. */
    bool wait_text(const std::vector<std::string> &needles, std::vector<std::string> *shown,
                   int timeout_ms = 10000);

private:
    bool tmux(std::vector<std::string> args, std::string *out = nullptr);
    std::string sock;
    bool started = false;
};

/* The rows as one text, a line each, for a failure message. */
std::string rows_text(const std::vector<std::string> &rows);

/* The row n rows below the last row that begins with head, or an empty
 * string when there is none. */
std::string row_below(const std::vector<std::string> &rows, const std::string &head, size_t n);

#endif
