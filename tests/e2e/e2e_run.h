/*
 * e2e_run.h - fixtures for the game end to end: a data directory of the
 * test's own, telnet callers that play, the processes under vantord, the
 * log's door and process lines, and workers in IPC namespaces of their own.
 */
#ifndef TESTS_E2E_RUN_H
#define TESTS_E2E_RUN_H

#include "vantord_runner.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

/* The score a player's record in a score file holds, or -1 without one. */
long saved_score(const std::string &top_file, const char *name);

/* A question of the test bank and its answer as the daemon compares it. */
struct quiz {
    const char *question;
    const char *answer;
};

/* The questions every e2e test plays with: short enough that no question or
 * mask wraps at 80 columns, all distinct, 41 of them so that the daemon's
 * walk in steps of 17 visits every one before it repeats. */
extern const std::vector<quiz> test_bank;

/* The answer to a question of test_bank, or null for a text not in it. */
const char *answer_of(const std::string &question);

/* The mask the game shows for an answer: letters and digits as ".". */
std::string mask_of(const std::string &answer);

/* What the host tells a caller whose game's daemon ended under it. */
extern const char WATCH_LOST[];

/* A data directory of the test's own: the daemon program and the action
 * file of the build, and qvxt.dat compiled with qvxt-mkdat from test_bank.
 * Removed with all it holds on destruction. path ends in "/". */
class game_dir {
public:
    game_dir();
    std::string file(const char *name) const { return path + name; }
    bool ok = false;
    std::string path;

private:
    scratch_dir dir;
};

inline long saved_score(const game_dir &d, const char *name) { return saved_score(d.file("qvxt.top"), name); }

/* vantord for a game test. Destroyed, it first kills every process left
 * under it: a detached daemon would otherwise outlive a killed vantord and
 * play on for good. */
class game_host : public vantord_proc {
public:
    ~game_host();
};

/* vantord with the trivia door on the given data directory and lines. */
bool start_bbs(vantord_proc &v, const game_dir &d, int lines = 8);

/* The opening of most game tests: a data directory of the test's own, and
 * vantord on it. */
class game_test : public ::testing::Test {
protected:
    bool start(int lines = 8) { return start_bbs(v, d, lines); }
    game_dir d;
    game_host v;
};

/* A caller who logs in through the host's login helper. With paging off,
 * no page end holds the game's text (nor swallows the key that releases it). */
bool call_in(tn_client &c, int port, const std::string &name, bool paging = true);

/* Pick the trivia door and wait for the launcher's entering text. */
bool enter_game(tn_client &c);

/* Wait for the daemon's admission texts: the table, the score and the
 * roster, in this order. */
bool wait_admitted(tn_client &c, int timeout_ms = 15000);

/* Pick the trivia door and wait until the daemon has admitted the caller. */
bool join_game(tn_client &c);

/* One question display as a caller saw it: stage 0 for the question, 1 to 3
 * for the clues, the question text and the mask. at and end are the offsets
 * of its header and of the byte after it in the caller's text. */
struct display {
    int stage;
    std::string question;
    std::string mask;
    size_t at, end;
};

/* text with the ANSI sequences, carriage returns, NULs and bells taken out. */
std::string plain(const std::string &text);

/* Where words next occur in text from offset from, as the game's word wrap
 * may have laid them out: a space of words matches any run of blanks and
 * line ends, a line end may cut a word, and colour sequences are passed
 * over. Returns the offset after the match, or npos. */
size_t find_words(const std::string &text, const std::string &words, size_t from = 0);

/* Type the answer to the question on show, in lower case, and wait until the
 * game scores it; points gets what it gave. When the question ended
 * meanwhile, the next one is answered. */
bool answer_right(tn_client &c, int *points, int timeout_ms = 30000);

/* Every whole display in text from offset from on, in order. */
std::vector<display> displays_in(const std::string &text, size_t from = 0);

/* Wait until the caller has a whole display after its cursor, and move the
 * cursor past it. */
bool wait_display(tn_client &c, display *d, int timeout_ms = 20000);

/* Read every caller's socket for up to timeout_ms, or until done returns
 * true (checked after each read). Returns done's last value. */
bool pump_all(const std::vector<tn_client *> &callers, int timeout_ms, const std::function<bool()> &done);

/* A process of the machine as /proc shows it. */
struct proc_entry {
    pid_t pid, ppid, sid;
    char state;
    std::string comm;
};

/* Every process whose chain of parents leads to root. */
std::vector<proc_entry> processes_under(pid_t root);

/* The qvxt processes under root, or with detached_only the detached game
 * daemons alone: those lead a session of their own, and the first process
 * of a start, which only waits a moment to end, does not. */
std::vector<pid_t> daemons_under(pid_t root, bool detached_only = true);

/* The only game daemon under v, once it has detached (waited for up to
 * 5 s); 0 when there is none or more than one. */
pid_t the_daemon(vantord_proc &v);

/* The lines of the log from offset from on that hold needle. */
std::vector<std::string> log_lines(vantord_proc &v, const std::string &needle, size_t from = 0);

/* The daemon's "process N ended: ..." line in the log, waited for. */
bool wait_process_end(vantord_proc &v, pid_t pid, const std::string &how, int timeout_ms = 10000);

/* After a test: every door that started has ended with exit status 0 and
 * nothing was killed, no process is left under vantord, the pools are back
 * to 512 and 512 and every queue is empty. */
void expect_settled(vantord_proc &v);

/* Run body(i) for i = 0 .. n-1 in forked workers, each in an IPC namespace
 * of its own so each can run a vantord; fails for every worker that fails or
 * does not end within timeout_ms. */
void run_workers(int n, int timeout_ms, const std::function<void(int)> &body);

#endif
