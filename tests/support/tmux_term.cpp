/*
 * tmux_term.cpp - a tmux window as the tests' terminal.
 */
#include "tmux_term.h"

#include "clock.h"
#include "program.h"

#include <cstdio>
#include <sstream>

// Drives the terminal by running one tmux command per operation against a server found by its
// socket path, which the private tmux method puts in front of the arguments. start must succeed
// first, and only then does the destructor have a server to kill. Typing does not wait for the
// program, so a test follows it with wait_rows or wait_text, which capture the screen again until
// it fits.
tmux_term::~tmux_term()
{
    if (started)
        tmux({"kill-server"});
}

bool tmux_term::tmux(std::vector<std::string> args, std::string *out)
{
    args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", sock});
    program_result r = run_program(args);
    if (out != nullptr)
        *out = r.out;
    return r.exited_with(0);
}

bool tmux_term::start(const std::string &command, int width, int height)
{
    started = tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), command});
    return started;
}

// With -l a text such as "Enter" is typed as five letters; keys leaves it out so that names are
// looked up.
void tmux_term::type(const std::string &text) { tmux({"send-keys", "-l", text}); }

void tmux_term::keys(const std::vector<std::string> &names)
{
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

std::vector<std::string> tmux_term::rows()
{
    std::string out;
    tmux({"capture-pane", "-p"}, &out);
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string row; std::getline(in, row);) {
        // For a row of blanks only, the search gives npos, and npos + 1 wraps to 0, which erases
        // the whole row.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    // Empty rows in between stay, so an index still matches the row on the screen.
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

bool tmux_term::cursor(int *x, int *y)
{
    std::string out;
    if (!tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"}, &out))
        return false;
    return sscanf(out.c_str(), "%d %d", x, y) == 2;
}

bool tmux_term::wait_rows(const std::function<bool(const std::vector<std::string> &)> &cond,
                          std::vector<std::string> *shown, int timeout_ms)
{
    return eventually(
        [&] {
            *shown = rows();
            return cond(*shown);
        },
        timeout_ms);
}

bool tmux_term::wait_text(const std::vector<std::string> &needles, std::vector<std::string> *shown, int timeout_ms)
{
    return wait_rows(
        [&](const std::vector<std::string> &rows) {
            // The needles may be on different rows, but one capture must hold them all.
            for (const std::string &n : needles) {
                bool found = false;
                for (const std::string &r : rows)
                    found = found || r.find(n) != std::string::npos;
                if (!found)
                    return false;
            }
            return true;
        },
        shown, timeout_ms);
}

std::string rows_text(const std::vector<std::string> &rows)
{
    std::string t;
    for (const std::string &r : rows)
        t += "|" + r + "\n";
    return t;
}

std::string row_below(const std::vector<std::string> &rows, const std::string &head, size_t n)
{
    // Testing before the decrement lets the unsigned index reach 0 and stop. With five rows and
    // the head in row 3, n of 1 gives row 4, while n of 2 is past the end and gives an empty
    // string.
    for (size_t i = rows.size(); i-- > 0;)
        if (rows[i].compare(0, head.size(), head) == 0)
            return i + n < rows.size() ? rows[i + n] : "";
    return "";
}
