/* Splitting a door's command line into words, in place and through a real
 * child that prints the words it was given. */
#include "bbs.h"
#include "door_private.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// Tests the splitting of command lines directly on a work buffer and again through doors started
// by load_a_door, with one table of lines and words serving both. run_door starts the door from a
// child and passes its pid and wait status back over standard error, which leaves standard output
// to the door itself. The other tests cover the PATH search, blank lines, programs that cannot
// run, and the limits on length and word count. Refusals and failed starts are read from BBS_QUEUE
// as log messages.
class Split : public BbsTest {};

/* Command lines with the program written as "prog", and the words they give. */
struct split_case {
    const char *line;
    std::vector<std::string> words;
};
// Only blanks separate words; a tab is an ordinary character. A quote opens a quoted word only at
// the start of a word, so ab'c d' gives ab'c and d'. The closing quote ends the word even with no
// blank after it, so 'ab'cd gives ab and cd. An unclosed quote takes the rest of the line, and the
// other kind of quote inside is plain text.
static const split_case split_table[] = {
    {"prog  a   b", {"prog", "a", "b"}},
    {"  prog a   ", {"prog", "a"}},
    {"prog 'a b' \"c'd\"", {"prog", "a b", "c'd"}},
    {"prog 'ab'cd", {"prog", "ab", "cd"}},
    {"prog ab'c d'", {"prog", "ab'c", "d'"}},
    {"prog \"\"", {"prog", ""}},
    {"prog '", {"prog", ""}},
    {"prog 'abc def", {"prog", "abc def"}},
    {"prog\ta", {"prog\ta"}},
    {"prog a\tb", {"prog", "a\tb"}},
    {"prog \"a 'b\" 'c \"d'", {"prog", "a 'b", "c \"d"}},
    {"prog 'a''b'", {"prog", "a", "b"}},
    {"prog '  x  '  ", {"prog", "  x  "}},
    {"prog", {"prog"}},
    {"", {}},
    {"    ", {}},
};

static std::vector<std::string> split(const std::string &line)
{
    char work[CMDLINE_SIZE];
    char *argv[CMD_ARGV_SIZE];
    snprintf(work, sizeof work, "%s", line.c_str());
    // The splitter works in place and argv points into work, so the words are copied into strings
    // before both arrays go out of scope.
    int n = split_command(work, argv, CMD_ARGV_SIZE);
    std::vector<std::string> words;
    // A negative result is a refusal. The marker equals no row of the table, so an unexpected
    // refusal fails the comparison.
    if (n < 0)
        return {"(refused)"};
    // The vector must end in a null pointer, as the exec calls require.
    EXPECT_EQ(argv[n], nullptr) << line;
    for (int i = 0; i < n; i++)
        words.push_back(argv[i]);
    return words;
}

static std::string replace_prog(const std::string &line, const std::string &prog)
{
    std::string out = line;
    // Replaces just the first occurrence and keeps any blanks before it. The path put in must hold
    // no blank, or the splitter would break it into several words.
    size_t at = out.find("prog");
    if (at != std::string::npos)
        out.replace(at, 4, prog);
    return out;
}

static std::string helper_dir()
{
    // Without the variable the helpers are looked for below the current directory.
    const char *build = getenv("QVXT_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/tests/door/helpers";
}

/* What a door child did: load_a_door's result, the child's wait status and
 * what it printed. */
struct door_run {
    int pid;
    int status;
    std::string out;
};

/* Start cmd with load_a_door in a child of ours and wait for that door;
 * SIGCHLD stays blocked so the library's handler cannot reap it first. */
static door_run run_door(const std::string &cmd, int line = 0)
{
    child_result r = run_child([cmd, line] {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, nullptr);
        who = line;
        int pid = load_a_door(cmd.c_str());
        // Stays -1 when no door was started, so the parent can tell that from a real wait status.
        int status = -1;
        if (pid > 0)
            waitpid(pid, &status, 0);
        fprintf(stderr, "%d %d", pid, status);
    });
    door_run d{};
    EXPECT_TRUE(r.exited_with(0));
    // Both numbers are read from the start of standard error, so a door that writes there first
    // would spoil the parse.
    EXPECT_EQ(sscanf(r.err.c_str(), "%d %d", &d.pid, &d.status), 2) << r.err;
    d.out = r.out;
    return d;
}

static std::string bracketed(const std::vector<std::string> &words)
{
    std::string s;
    // The brackets make empty words and blanks visible: prog with one empty word gives [prog] and
    // then [].
    for (const std::string &w : words)
        s += "[" + w + "]\n";
    return s;
}

TEST_F(Split, EveryRowOfTheTable)
{
    for (const split_case &c : split_table)
        EXPECT_EQ(split(c.line), c.words) << "line: " << c.line;
}

TEST_F(Split, TheWordsReachTheProgram)
{
    std::string prog = helper_dir() + "/print_args";
    for (const split_case &c : split_table) {
        // Rows without words have no program to print them; blank lines have their own test.
        if (c.words.empty() || c.words[0] != "prog")
            continue;
        door_run d = run_door(replace_prog(c.line, prog));
        std::vector<std::string> words = c.words;
        // The program receives its first word as written on the line, which is now the full path.
        words[0] = prog;
        EXPECT_GT(d.pid, 0) << c.line;
        EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << c.line;
        EXPECT_EQ(d.out, bracketed(words)) << "line: " << c.line;
    }
    EXPECT_TRUE(queues_empty());
}

TEST_F(Split, TheProgramIsSearchedAlongThePath)
{
    // Set in the test process and inherited by the door. The first word still reaches the program
    // as typed, without the directory.
    setenv("PATH", (helper_dir() + ":/usr/bin:/bin").c_str(), 1);
    door_run d = run_door("print_args one 'two three'");
    EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0);
    EXPECT_EQ(d.out, "[print_args]\n[one]\n[two three]\n");
}

TEST_F(Split, AnEmptyOrBlankLineStartsNothingAndLogsNothing)
{
    for (const char *line : {"", " ", "          "}) {
        door_run d = run_door(line);
        // A child process is made even for a blank line, so the pid is above 0; it then exits with
        // 0, without output or a log line.
        EXPECT_GT(d.pid, 0) << '"' << line << '"';
        EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0);
        EXPECT_EQ(d.out, "");
    }
    EXPECT_TRUE(queues_empty());
}

TEST_F(Split, AProgramThatCannotRunIsLoggedAndFailsTheChild)
{
    std::string not_a_program = helper_dir(); /* a directory cannot be run */
    for (const std::string &cmd : {std::string("qvxt-no-such-door a b"), not_a_program}) {
        door_run d = run_door(cmd, 5);
        EXPECT_GT(d.pid, 0);
        // The failure appears only in the child, after load_a_door has returned a pid. The child
        // logs it under the line in who and exits with 127, the status shells use for a command
        // not found.
        EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 127) << cmd;
        auto log = drain_queue(BBS_QUEUE);
        ASSERT_EQ(log.size(), 1u) << cmd;
        EXPECT_EQ(log[0].command, CMD_LOG);
        EXPECT_EQ(log[0].line, 5);
        EXPECT_EQ(log[0].text, "Error starting door...");
    }
}

/* A command line of exactly len characters: the program and one-letter words,
 * padded with blanks. */
static std::string line_of(const std::string &prog, int words, size_t len)
{
    std::string s = prog;
    // The count includes the program, so 3 words means the program plus b and c. A len of 0, or
    // one already reached, adds no padding.
    for (int i = 1; i < words; i++)
        s += " " + std::string(1, static_cast<char>('a' + i % 26));
    if (s.size() < len)
        s += std::string(len - s.size(), ' ');
    return s;
}

TEST_F(Split, TooLongAndTooManyWordsAreRefusedBeforeAnythingStarts)
{
    std::string prog = helper_dir() + "/print_args";
    struct {
        std::string line;
        const char *log; /* null: accepted */
    } cases[] = {
        {line_of(prog, 3, 254), nullptr},
        {line_of(prog, 3, 255), nullptr},
        {line_of(prog, 3, 256), "Door command line longer than 255 characters refused"},
        {line_of(prog, 3, 1000), "Door command line longer than 255 characters refused"},
        {line_of(prog, 18, 0), nullptr},
        {line_of(prog, 19, 0), nullptr},
        {line_of(prog, 20, 0), "Door command line with more than 19 words refused"},
    };
    for (auto &c : cases) {
        // Each row runs in its own child, so the later waitpid for any child can find only a door
        // that this row started.
        child_result r = run_child([&c] {
            int pid = load_a_door(c.line.c_str());
            // An accepted door must be reaped here, or the check below would still find it.
            if (pid > 0)
                wait_for_door();
            printf("%s\n", pid > 0 ? "started" : pid == -1 ? "refused" : "?");
            errno = 0;
            // ECHILD means that no child is left at all; a door still running would make waitpid
            // return 0 instead. For a refused line this proves that none was started.
            printf("%s\n", waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? "no child" : "child");
        });
        auto log = drain_queue(BBS_QUEUE);
        if (c.log == nullptr) {
            // Searched for, not compared whole, because the door's own output comes before it.
            EXPECT_NE(r.out.find("started\nno child\n"), std::string::npos) << c.line;
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(r.out, "refused\nno child\n") << c.line;
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].command, CMD_LOG);
            EXPECT_EQ(log[0].text, c.log);
        }
    }
}

TEST_F(Split, TheSplitterNeverWritesPastItsVector)
{
    char work[CMDLINE_SIZE];
    char *argv[CMD_ARGV_SIZE + 1];
    // The extra slot is a guard. It holds an address that cannot belong to a word in work, so any
    // write past the given size changes it.
    argv[CMD_ARGV_SIZE] = reinterpret_cast<char *>(&argv);
    snprintf(work, sizeof work, "%s", line_of("p", 25, 0).c_str());
    EXPECT_EQ(split_command(work, argv, CMD_ARGV_SIZE), -1);
    EXPECT_EQ(argv[CMD_ARGV_SIZE], reinterpret_cast<char *>(&argv));
    // The largest accepted case: 19 words fill argv[0] to argv[18] and the null goes into
    // argv[19].
    snprintf(work, sizeof work, "%s", line_of("p", 19, 0).c_str());
    EXPECT_EQ(split_command(work, argv, CMD_ARGV_SIZE), 19);
    EXPECT_EQ(argv[19], nullptr);
}
