/*
 * e2e_run.cpp - fixtures for the game end to end.
 */
#include "e2e_run.h"

#include "program.h"
#include "topfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <unordered_map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Sets up a game host on a scratch data directory, plays it through telnet callers and checks what
// is left behind. Callers log in, enter the door and wait for admission; from then on the helpers
// read the text a connection has gathered, and several of them move its cursor past what they
// matched. Questions are cut out of that text by the game's headers and colours and looked up in
// the bank. Processes are found through /proc and compared with the log, and the final check
// expects all doors to have ended.
const char WATCH_LOST[] = "[The game stopped unexpectedly; you are back at the menu.]";

const std::vector<quiz> test_bank = {
    {"Which planet is known as the Red Planet?", "Mars"},
    {"What is the capital city of Australia?", "Canberra"},
    {"How many legs does a spider have?", "8"},
    {"Which city is nicknamed the Big Apple?", "New York"},
    {"What is the largest ocean on Earth?", "Pacific"},
    {"Who wrote the play Hamlet?", "Shakespeare"},
    {"What is the chemical symbol for gold?", "Au"},
    {"Which gas do plants take in from the air?", "carbon dioxide"},
    {"What is the tallest mountain in the world?", "Mount Everest"},
    {"In which country are the pyramids of Giza?", "Egypt"},
    {"What is the freezing point of water in Celsius?", "0"},
    {"Which metal is liquid at room temperature?", "mercury"},
    {"What is the longest river in Africa?", "Nile"},
    {"How many days are there in a leap year?", "366"},
    {"Which instrument has 88 keys?", "piano"},
    {"What colour do you get by mixing blue and yellow?", "green"},
    {"Which bird is a symbol of peace?", "dove"},
    {"What is the hardest natural substance?", "diamond"},
    {"On which continent is the Sahara Desert?", "Africa"},
    {"What is the capital of Japan?", "Tokyo"},
    {"How many sides does a hexagon have?", "6"},
    {"Which planet has the best-known rings?", "Saturn"},
    {"What is the largest animal on Earth?", "blue whale"},
    {"What is the largest planet of the solar system?", "Jupiter"},
    {"Who painted the Mona Lisa?", "Leonardo da Vinci"},
    {"What is the smallest prime number?", "2"},
    {"Which city is home to the Eiffel Tower?", "Paris"},
    {"What is H2O better known as?", "water"},
    {"Which animal is called the ship of the desert?", "camel"},
    {"What is the capital of Canada?", "Ottawa"},
    {"How many minutes are there in an hour?", "60"},
    {"Which organ pumps blood around the body?", "heart"},
    {"Which famous liner sank in 1912?", "Titanic"},
    {"What is the main ingredient of guacamole?", "avocado"},
    {"Which country gave the Statue of Liberty to the USA?", "France"},
    {"Which star is the closest to the Earth?", "the Sun"},
    {"What do bees make?", "honey"},
    {"On which street does the British prime minister live?", "Downing Street"},
    {"In which sport is a shuttlecock used?", "badminton"},
    {"Which US city stands under the Gateway Arch?", "St. Louis"},
    {"Which city is the capital of Italy?", "Rome"},
};

// Only an exact match counts, so the question must have been cut from the screen without a line
// break in it. The result points to a literal and stays valid.
const char *answer_of(const std::string &question)
{
    for (const quiz &q : test_bank)
        if (question == q.question)
            return q.answer;
    return nullptr;
}

// The records start after a table of TOP_TABLE_SIZE bytes. The search ends at the first record of
// that name with a score of 0 or more, or at a short read, so a score of 0 is told apart from no
// record, which gives -1.
long saved_score(const std::string &top_file, const char *name)
{
    FILE *fp = fopen(top_file.c_str(), "rb");
    if (fp == nullptr)
        return -1;
    long found = -1;
    score_record r;
    fseek(fp, TOP_TABLE_SIZE, SEEK_SET);
    while (found < 0 && read_score_record(fp, &r) == SCORE_RECORD_SIZE)
        if (strcmp(r.name, name) == 0)
            found = r.score;
    fclose(fp);
    return found;
}

// Spaces and punctuation stay as they are: "St. Louis" becomes "... .....", where the third dot is
// the answer's own.
std::string mask_of(const std::string &answer)
{
    std::string m = answer;
    for (char &ch : m)
        if (isalnum(static_cast<unsigned char>(ch)))
            ch = '.';
    return m;
}


// ok stays false unless every step of the last statement succeeds, and start_bbs then refuses to
// start.
game_dir::game_dir()
{
    if (dir.path.empty())
        return;
    path = dir.path + "/";
    std::ofstream src(file("questions.txt"));
    for (const quiz &q : test_bank)
        src << "Q: " << q.question << "\nA: " << q.answer << "\n\n";
    // Closed before qvxt-mkdat runs, as text still in the stream's buffer would be missing from
    // the file it reads.
    src.close();
    ok = write_file(file("qvxt"), read_file(build_path("data/qvxt")), 0755) &&
         write_file(file("qvxt.act"), read_file(build_path("data/qvxt.act"))) &&
         run_program({build_path("tools/qvxt-mkdat"), "-o", file("qvxt.dat"), file("questions.txt")}).exited_with(0);
}

// This body runs before the base class's destructor, while the chains of parents still lead to
// pid. Once a parent has died its children get another one, and processes_under could no longer
// find them. vantord itself is not in the list.
game_host::~game_host()
{
    if (pid <= 0)
        return;
    for (const proc_entry &e : processes_under(pid))
        if (e.pid > 0)
            kill(e.pid, SIGKILL);
}

bool start_bbs(vantord_proc &v, const game_dir &d, int lines)
{
    return d.ok && v.start({"--lines", std::to_string(lines), "--data", d.path});
}

// The latest menu in the text tells the current state. If it is the wrong one, P is sent and the
// new state awaited, and the second round then finds it right.
bool call_in(tn_client &c, int port, const std::string &name, bool paging)
{
    if (!c.connect_to(port) || !login(c, name))
        return false;
    /* The menu names the paging state; P turns it over. */
    for (int tries = 0; tries < 2; tries++) {
        size_t at = c.text.rfind("Paging (now ");
        if (at == std::string::npos)
            return false;
        // The searched text is 12 characters long, so the state starts at at + 12; two characters
        // are enough to tell "on" from "off".
        bool on = c.text.compare(at + 12, 2, "on") == 0;
        if (on == paging)
            return true;
        c.send("p\r\n");
        // The prompt is awaited too, so that the menu is complete before the caller types the next
        // choice.
        if (!c.wait_text(paging ? "Paging (now on)" : "Paging (now off)") || !c.wait_text("Your choice: "))
            return false;
    }
    return true;
}

// This sees only the launcher's text; wait_admitted waits for what the daemon sends after it.
bool enter_game(tn_client &c)
{
    c.send("t\r\n");
    return c.wait_text("Entering QUORVIX Trivia!");
}

/* Pass over the colour sequences at offset at of text, and the line ends
 * too when ends is set. */
static size_t skip_layout(const std::string &t, size_t at, bool ends)
{
    // Sequences and line ends may alternate, so the loop goes on until neither stands at the
    // offset.
    for (;;) {
        if (at + 1 < t.size() && t[at] == '\x1b' && t[at + 1] == '[') {
            at += 2;
            while (at < t.size() && !isalpha(static_cast<unsigned char>(t[at])))
                at++;
            // Steps over the letter that ends the sequence. When the text stops inside a sequence,
            // the result is one past the text's size, so callers must test with < or >= and not
            // for equality.
            at++;
        } else if (ends && at < t.size() && (t[at] == '\r' || t[at] == '\n' || t[at] == '\0')) {
            at++;
        } else {
            return at;
        }
    }
}

/* The end of words matched at offset at of text, or npos. The wrap may cut
 * a line inside a word that follows a colour sequence, so a line end may
 * stand between any two characters. */
static size_t words_at(const std::string &t, size_t at, const std::string &words)
{
    for (char w : words) {
        if (w != ' ') {
            // Line ends are passed over even inside a word, so "Tri\r\nvia" matches "Trivia".
            at = skip_layout(t, at, true);
            if (at >= t.size() || t[at] != w)
                return std::string::npos;
            at++;
            continue;
        }
        size_t blanks = 0;
        // Line ends are not skipped as layout here but counted as blanks. So "with\r\nyou" matches
        // "with you", while "withyou" has no blank and fails.
        for (at = skip_layout(t, at, false); at < t.size(); at = skip_layout(t, at, false)) {
            if (t[at] != ' ' && t[at] != '\r' && t[at] != '\n' && t[at] != '\0')
                break;
            at++;
            blanks++;
        }
        if (blanks == 0)
            return std::string::npos;
    }
    return at;
}

size_t find_words(const std::string &text, const std::string &words, size_t from)
{
    // Each place where the first character occurs is tried in turn, since a failed match says
    // nothing about the next one.
    for (size_t at = text.find(words[0], from); at != std::string::npos; at = text.find(words[0], at + 1)) {
        size_t end = words_at(text, at, words);
        if (end != std::string::npos)
            return end;
    }
    return std::string::npos;
}

bool wait_admitted(tn_client &c, int timeout_ms)
{
    if (!c.wait_text("scores so far are", timeout_ms) || !c.wait_text("Your current score is", timeout_ms))
        return false;
    // The roster has one of two endings, and either may be wrapped, hence find_words instead of
    // wait_text. A closed connection ends the wait early, and the test after it turns that into a
    // failure.
    return eventually(
        [&] {
            c.pump(20);
            for (const char *ending : {"all by yourself.", "TRIVIA with you."}) {
                size_t end = find_words(c.text, ending, c.cursor);
                if (end != std::string::npos) {
                    c.cursor = end;
                    return true;
                }
            }
            return c.closed != 0;
        },
        timeout_ms) &&
           !c.closed;
}

static const char NEXT_HEADER[] = "NEXT QUESTION :";
// The colour sequences are part of the header, and the clue's number is the character right after
// them.
static const char CLUE_HEADER[] = "CLUE \x1b[0;1;31m#\x1b[33m";
// The first of these after a header ends the question and opens the mask, which runs up to
// MASK_CLOSE.
static const char MASK_OPEN[] = "\x1b[31;1m";
static const char MASK_CLOSE[] = "\x1b[0m";

// A display whose mask has not fully arrived is left out, and a later call on the longer text
// finds it. So a caller can ask again after every read.
std::vector<display> displays_in(const std::string &text, size_t from)
{
    std::vector<display> out;
    size_t at = from;
    for (;;) {
        size_t next = text.find(NEXT_HEADER, at);
        size_t clue = text.find(CLUE_HEADER, at);
        // npos is the largest size_t, so a header that is not found loses to one that is, and head
        // is npos only when both are missing.
        size_t head = std::min(next, clue);
        if (head == std::string::npos)
            return out;
        display d;
        d.at = head;
        size_t p;
        if (head == next) {
            d.stage = 0;
            p = head + strlen(NEXT_HEADER);
        } else {
            p = head + strlen(CLUE_HEADER);
            // The digit gives the stage, "2" being 2. The -1 never gets out, because a text that
            // ends here has no mask either.
            d.stage = p < text.size() ? text[p] - '0' : -1;
            p++;
        }
        p = skip_layout(text, p, true);
        size_t open = text.find(MASK_OPEN, p);
        if (open == std::string::npos)
            return out;
        d.question = text.substr(p, open - p);
        size_t m = skip_layout(text, open + strlen(MASK_OPEN), true);
        size_t close = text.find(MASK_CLOSE, m);
        if (close == std::string::npos)
            return out;
        d.mask = text.substr(m, close - m);
        d.end = close + strlen(MASK_CLOSE);
        out.push_back(d);
        // The search goes on from the close of this mask, so a display is not found twice.
        at = close;
    }
}

// Text already received is searched before the socket is read, so a display that came with earlier
// output is found at once. The oldest one after the cursor is taken, and repeated calls go through
// the displays in order.
bool wait_display(tn_client &c, display *d, int timeout_ms)
{
    bool got = eventually(
        [&] {
            std::vector<display> all = displays_in(c.text, c.cursor);
            if (!all.empty()) {
                *d = all[0];
                c.cursor = d->end;
                return true;
            }
            c.pump(20);
            return c.closed != 0;
        },
        timeout_ms);
    return got && !c.closed;
}

std::string plain(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        if (ch == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            // Stops on the final letter, which the loop's own i++ then passes over. Line feeds are
            // kept, so the result still has its lines.
            while (i < text.size() && !isalpha(static_cast<unsigned char>(text[i])))
                i++;
        } else if (ch != '\r' && ch != '\0' && ch != '\a') {
            out += ch;
        }
    }
    return out;
}

// Each round answers the newest display in the whole text, wherever the cursor stands, since older
// questions may be over. If no score comes within 3 seconds, the next round looks again and may
// find a newer question. A question that is not in test_bank ends it with false.
bool answer_right(tn_client &c, int *points, int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    while (ms_now() < end) {
        std::vector<display> shown = displays_in(c.text);
        display d;
        if (shown.empty() && !wait_display(c, &d))
            return false;
        if (!shown.empty())
            d = shown.back();
        const char *answer = answer_of(d.question);
        if (answer == nullptr)
            return false;
        std::string typed = answer;
        for (char &ch : typed)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        c.send(typed + "\r\n");
        if (c.wait_text("YOU GOT IT!  ", 3000)) {
            *points = atoi(c.text.c_str() + c.cursor);
            return true;
        }
    }
    return false;
}

bool pump_all(const std::vector<tn_client *> &callers, int timeout_ms, const std::function<bool()> &done)
{
    long long end = ms_now() + timeout_ms;
    std::vector<struct pollfd> fds(callers.size());
    for (;;) {
        // Tested before the time is, so done gets its chance even with a timeout of 0 and once
        // more after the last read.
        if (done())
            return true;
        long long left = end - ms_now();
        if (left <= 0)
            return false;
        for (size_t i = 0; i < callers.size(); i++)
            fds[i] = {callers[i]->closed ? -1 : callers[i]->fd, POLLIN, 0};
        // Waits at most 20 ms, or less near the end of the time, so done is asked again even when
        // nothing arrives.
        if (poll(fds.data(), fds.size(), static_cast<int>(left < 20 ? left : 20)) > 0)
            for (size_t i = 0; i < callers.size(); i++)
                if (fds[i].revents != 0)
                    callers[i]->pump(0);
    }
}

/* The process of one /proc entry, or false when it is not a process. */
static bool read_proc(const char *name, proc_entry *e)
{
    if (!isdigit(static_cast<unsigned char>(name[0])))
        return false;
    std::ifstream f(std::string("/proc/") + name + "/stat");
    std::string line;
    // The process may have ended since its directory entry was read; it is then left out.
    if (!std::getline(f, line))
        return false;
    // The command name stands in parentheses and may hold spaces and parentheses itself, so it
    // runs from the first "(" to the last ")". The fields after it are the state, parent, process
    // group and session.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    int pgrp;
    e->pid = atoi(line.c_str());
    e->comm = line.substr(open + 1, close - open - 1);
    return sscanf(line.c_str() + close + 1, " %c %d %d %d", &e->state, &e->ppid, &pgrp, &e->sid) == 4;
}

// All of /proc is read first, because a child may be listed before its parent. The walk then goes
// up from each process: with root 100, 120 under 100 and 130 under 120, process 130 goes to 120
// and on to 100, and is taken.
std::vector<proc_entry> processes_under(pid_t root)
{
    std::vector<proc_entry> all;
    std::unordered_map<pid_t, pid_t> parent;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return all;
    for (struct dirent *de; (de = readdir(d)) != nullptr;) {
        proc_entry e;
        if (read_proc(de->d_name, &e)) {
            all.push_back(e);
            parent[e.pid] = e.ppid;
        }
    }
    closedir(d);
    std::vector<proc_entry> under;
    for (const proc_entry &e : all) {
        pid_t up = e.ppid;
        // The entries are read at different moments and need not form a proper tree, so the walk
        // is cut off after 64 steps. A parent that is not in the map gives 0 and ends it.
        for (int depth = 0; up > 1 && up != root && depth < 64; depth++)
            up = parent.count(up) != 0 ? parent[up] : 0;
        if (up == root && e.pid != root)
            under.push_back(e);
    }
    return under;
}

std::vector<pid_t> daemons_under(pid_t root, bool detached_only)
{
    std::vector<pid_t> found;
    // A zombie has ended and only waits to be reaped, so it does not count. A session's leader has
    // its own pid as session id.
    for (const proc_entry &e : processes_under(root))
        if (e.comm == "qvxt" && e.state != 'Z' && (e.sid == e.pid || !detached_only))
            found.push_back(e.pid);
    return found;
}

pid_t the_daemon(vantord_proc &v)
{
    std::vector<pid_t> d;
    // Each try replaces d, so the line below judges the last look taken.
    eventually([&] { return (d = daemons_under(v.pid)).size() == 1; }, 5000);
    return d.size() == 1 ? d[0] : 0;
}

std::vector<std::string> log_lines(vantord_proc &v, const std::string &needle, size_t from)
{
    v.mark();
    std::vector<std::string> out;
    // from may not be greater than the log's length, or substr throws; equal to it gives no lines.
    std::istringstream in(v.log().substr(from));
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos)
            out.push_back(line);
    return out;
}

bool wait_process_end(vantord_proc &v, pid_t pid, const std::string &how, int timeout_ms)
{
    // the_daemon gives 0 when it finds no single daemon; that fails here at once instead of using
    // up the timeout.
    return pid > 0 && v.wait_log("L- process " + std::to_string(pid) + " ended: " + how, timeout_ms);
}

static const char DOOR_STARTED[] = "door T (QUORVIX Trivia) started as pid ";
static const char DOOR_ENDED[] = "door T (QUORVIX Trivia) ended: ";

// The checks go from the doors to the processes and then to the pools, each waiting for its part
// to finish where that takes time. They are EXPECTs, so one failure does not hide the others.
void expect_settled(vantord_proc &v)
{
    // The log is read anew on each try, as the last doors may still be ending. With no door
    // started, 0 equals 0 and this passes.
    bool ended = eventually(
        [&] { return log_lines(v, DOOR_STARTED).size() == log_lines(v, DOOR_ENDED).size(); }, 15000);
    EXPECT_TRUE(ended) << log_lines(v, DOOR_STARTED).size() << " doors started, "
                       << log_lines(v, DOOR_ENDED).size() << " ended";
    for (const std::string &l : log_lines(v, DOOR_ENDED))
        EXPECT_NE(l.find("ended: exit status 0"), std::string::npos) << l;
    EXPECT_TRUE(log_lines(v, "killed by signal").empty());
    /* The host's own gateway processes (forks of vantord itself) stay as
     * long as it runs; everything its callers started must be gone. */
    auto left_by_callers = [&] {
        std::vector<proc_entry> left;
        for (const proc_entry &e : processes_under(v.pid))
            if (e.ppid != v.pid || e.comm != "vantord")
                left.push_back(e);
        return left;
    };
    bool gone = eventually([&] { return left_by_callers().empty(); }, 10000);
    // The message is built only on failure, from a new look at the processes, so it may list fewer
    // than the last try saw.
    EXPECT_TRUE(gone) << [&] {
        std::string left;
        for (const proc_entry &e : left_by_callers())
            left += " " + std::to_string(e.pid) + " (" + e.comm + ")";
        return "processes left under vantord:" + left;
    }();
    expect_pools_clean();
}

// All workers are forked before the first is waited for, so they run side by side.
void run_workers(int n, int timeout_ms, const std::function<void(int)> &body)
{
    std::vector<pid_t> workers;
    for (int i = 0; i < n; i++) {
        pid_t pid = start_child([&] {
            // Done in the child before body, so that the IPC objects body creates belong to this
            // worker alone.
            if (unshare(CLONE_NEWIPC) != 0) {
                fprintf(stderr, "worker %d: no IPC namespace of its own: %s\n", i, strerror(errno));
                _exit(2);
            }
            body(i);
            // _exit does not flush stdio, so without these the worker's failure messages could be
            // lost. It is used so that the child does not run the exit handlers it inherited from
            // the test program.
            fflush(stdout);
            fflush(stderr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        });
        ASSERT_GT(pid, 0) << "cannot fork worker " << i;
        workers.push_back(pid);
    }
    // One deadline for all of them: with 60 s in total and 50 s spent on the first worker, the
    // second has 10 s left. Once the time is up the others are still asked, with a wait of 0.
    long long end = ms_now() + timeout_ms;
    for (size_t i = 0; i < workers.size(); i++) {
        long long left = end - ms_now();
        int status = wait_child(workers[i], left > 0 ? static_cast<int>(left) : 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "worker " << i << (status == -1 ? " did not end in time" : " failed");
    }
}

// The order matters, as the admission texts come only after the door has been entered; if that
// fails, they are not waited for.
bool join_game(tn_client &c) { return enter_game(c) && wait_admitted(c); }
