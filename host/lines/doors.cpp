/*
 * doors.cpp - the door table and the door lifecycle.
 */
#include "lines/doors.h"

#include "base/children.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/options.h"
#include "door_private.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Keeps the table of external programs a caller can run and takes a running one from start to end.
// doors_default fills the table and doors_add extends or overrides it; door_start then looks up
// the program, forks, and ties the child to the line's pty, with the line's door part holding the
// entry, pid and stop timer. A door that ends by itself comes back through door_reaped. One told
// to end gets a grace time from door_stop, after which doors_tick sends stronger and stronger
// signals and finally takes the line back. Both ways finish in line_door_ended.
static std::vector<door_entry> doors;
// Empty until doors_default runs; from then on it ends in a slash.
static std::string game_dir;

const std::vector<door_entry> &doors_list() { return doors; }

const std::string &doors_game_dir() { return game_dir; }

/* Menu keys the host keeps for itself. */
static const char RESERVED_KEYS[] = "WPSOG";

constexpr size_t TITLE_MAX = 40;

/* The exit status of a door child that could not run its program. */
constexpr int EXIT_NOT_RUN = 127;

/* A word for a door command line, quoted when it holds a blank. */
static std::string command_word(const std::string &w)
{
    // A path such as /my data/ becomes '/my data/', so that split_command keeps it as one word;
    // double quotes are used when the word itself holds a single quote.
    if (w.find(' ') == std::string::npos)
        return w;
    return (w.find('\'') == std::string::npos ? "'" + w + "'" : "\"" + w + "\"");
}

// Clears the table first, so it must run before doors_add or the doors added earlier are lost. An
// empty data_dir means the data directory in the build tree.
void doors_default(const std::string &data_dir)
{
    std::string build = build_tree();
    std::string data = data_dir.empty() ? build + "/data/" : data_dir;
    if (data.back() != '/')
        data += '/';
    game_dir = data;
    doors.clear();
    doors.push_back(door_entry{'T', "QUORVIX Trivia",
                               command_word(build + "/launcher/playqvxt") + " " + command_word(data)});
}

/* Split a command into argv inside work. Returns the number of words, or -1. */
static int split_door_command(const std::string &command, char *work, char **argv)
{
    // The size must stay below CMDLINE_SIZE because the copy below takes the terminating NUL
    // along.
    if (command.size() >= static_cast<size_t>(CMDLINE_SIZE))
        return -1;
    memcpy(work, command.c_str(), command.size() + 1);
    return split_command(work, argv, CMD_ARGV_SIZE);
}

// Parses KEY:Title:COMMAND at the first two colons, so later ones stay in the command:
// "t:Chess:/opt/chess -x:1" gives key T, title Chess and command "/opt/chess -x:1". Returns 0, or
// -1 with the reason in *why and the table unchanged.
int doors_add(const char *spec, std::string *why)
{
    const char *c1 = strchr(spec, ':');
    const char *c2 = c1 == nullptr ? nullptr : strchr(c1 + 1, ':');
    if (c2 == nullptr || c1 != spec + 1) {
        *why = "a door is KEY:Title:COMMAND with a one-character key";
        return -1;
    }
    char key = static_cast<char>(toupper(static_cast<unsigned char>(spec[0])));
    std::string title(c1 + 1, static_cast<size_t>(c2 - c1 - 1));
    std::string command(c2 + 1);
    if (!isalnum(static_cast<unsigned char>(key)) || strchr(RESERVED_KEYS, key) != nullptr) {
        *why = "a door's key is a letter or digit other than W, P, S, O and G";
        return -1;
    }
    if (title.empty() || title.size() > TITLE_MAX) {
        *why = "a door's title has 1 to 40 characters";
        return -1;
    }
    for (char ch : title)
        if (ch < 32 || ch > 126) {
            *why = "a door's title is printable ASCII";
            return -1;
        }
    // A trial split whose words are thrown away: the table stores the command as text, and
    // door_start splits it again.
    char work[CMDLINE_SIZE];
    char *argv[CMD_ARGV_SIZE];
    if (split_door_command(command, work, argv) < 1) {
        *why = "a door's command has 1 to 19 words and at most 255 characters";
        return -1;
    }
    // Keys stay unique: a second door with the same key replaces the first in its place, which is
    // how a default door can be overridden.
    for (door_entry &d : doors)
        if (d.key == key) {
            d = door_entry{key, title, command};
            return 0;
        }
    doors.push_back(door_entry{key, title, command});
    return 0;
}

// The pointer leads into the table itself, and a running door keeps it in door.entry, so the table
// must not be refilled or grown while a door runs. key is compared as it stands, and stored keys
// are upper case.
const door_entry *door_find(char key)
{
    for (const door_entry &d : doors)
        if (d.key == key)
            return &d;
    return nullptr;
}

/* Nonzero when prog names an executable file, itself or along the PATH. */
static int program_exists(const char *prog)
{
    struct stat st;
    if (strchr(prog, '/') != nullptr)
        return stat(prog, &st) == 0 && S_ISREG(st.st_mode) && access(prog, X_OK) == 0;
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // An empty PATH element means the current directory, as in the shell: with "/usr/bin::/bin"
    // the tries are /usr/bin/prog, ./prog and /bin/prog.
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string cand = (dir.empty() ? "." : dir) + "/" + prog;
        if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
            return 1;
        if (end == std::string::npos)
            return 0;
        start = end + 1;
    }
}

/* The child's side: the line's pty as controlling terminal and as standard
 * input, output and error, nothing else of ours, then the program. */
[[noreturn]] static void run_door_child(const line *ln, char **argv, int wait_fd)
{
    char b;
    // Nothing is ever written to the pipe: the read ends with end-of-file once the parent closes
    // its end, and an interrupting signal must not end the wait early.
    while (read(wait_fd, &b, 1) == -1 && errno == EINTR) {
    }
    // A blocked mask and ignored signals would survive the exec, and the door could then miss the
    // SIGHUP and SIGTERM that doors_tick sends.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGCHLD, SIGWINCH, SIGUSR1})
        signal(sig, SIG_DFL);
    // A new session is needed before TIOCSCTTY can give the child a controlling terminal. It also
    // makes the child leader of its own process group, which signal_door relies on.
    setsid();
    int fd = open(ln->tty.c_str(), O_RDWR);
    if (fd == -1)
        _exit(EXIT_NOT_RUN);
    ioctl(fd, TIOCSCTTY, 0);
    for (int std = 0; std < 3; std++)
        dup2(fd, std);
    // Closes the pty's spare descriptor, the pipe and whatever else was inherited, so the door
    // holds none of the host's descriptors.
    close_range(3, ~0U, 0);
    setenv("TERM", line_ansi(ln) ? "ansi" : "dumb", 1);
    execvp(argv[0], argv);
    dprintf(2, "\r\nThe door could not be started: %s\r\n", strerror(errno));
    _exit(EXIT_NOT_RUN);
}

/* A door's process has ended. */
static void door_reaped(pid_t, int status, void *ctx)
{
    line *owner = static_cast<line *>(ctx);
    const door_entry *d = owner->door.entry;
    log_event(owner->n, "door %c (%s) ended: %s", d->key, d->title.c_str(), child_status_text(status).c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_NOT_RUN)
        out_printf(owner, "\r\n%s could not be started.\r\n", d->title.c_str());
    line_door_ended(owner);
}

// Returns 0 once the door runs, or -1 after telling the caller and logging why. The failures all
// return before the line's door state or phase is touched, so the line stays where it was.
int door_start(line *ln, const door_entry *d)
{
    char work[CMDLINE_SIZE];
    char *argv[CMD_ARGV_SIZE];
    split_door_command(d->command, work, argv);
    if (!program_exists(argv[0])) {
        out_printf(ln, "\r\n%s is not installed here: its program %s was not found.\r\n", d->title.c_str(), argv[0]);
        log_event(ln->n, "door %c (%s) not started: program %s not found", d->key, d->title.c_str(), argv[0]);
        return -1;
    }
    int sync[2];
    if (pipe2(sync, O_CLOEXEC) != 0) {
        out_printf(ln, "\r\n%s cannot be started just now.\r\n", d->title.c_str());
        log_event(ln->n, "door %c not started: %s", d->key, strerror(errno));
        return -1;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // The child must drop its own copy of the write end, or its read would never see
        // end-of-file.
        close(sync[1]);
        run_door_child(ln, argv, sync[0]);
    }
    close(sync[0]);
    if (pid < 0) {
        close(sync[1]);
        out_printf(ln, "\r\n%s cannot be started just now.\r\n", d->title.c_str());
        log_event(ln->n, "door %c not started: %s", d->key, strerror(errno));
        return -1;
    }
    /* The door may look at its TCB at once: fill it before letting it run. */
    ln->door = line_door{};
    // Set before children_add, since door_reaped reads the entry from the line.
    ln->door.entry = d;
    ln->door.pid = pid;
    ln->term.ed.echo = ECHO_ON;
    ln->term.text_mode = 1;
    segment()->user[ln->n].pid = pid;
    children_add(pid, door_reaped, ln);
    segment()->user[ln->n].pagelen = line_page_length(ln);
    ln->term.prompt.clear();
    line_set_phase(ln, PHASE_DOOR);
    // Lets the child go on to its exec, now that the TCB, the child's registration and the line's
    // phase are in place.
    close(sync[1]);
    log_event(ln->n, "door %c (%s) started as pid %d", d->key, d->title.c_str(), static_cast<int>(pid));
    return 0;
}

/* Tell the door its task is over and give it the grace time before the
 * signals. */
static void door_stop(line *ln)
{
    // A nonzero kill_at means the door is already being stopped; a second call, say a shutdown
    // after a hang-up, neither extends the grace time nor restarts the signals.
    if (ln->door.kill_at != 0)
        return;
    ln->door.end_task_pending = 1;
    lines_queue_pending();
    ln->door.kill_step = 0;
    ln->door.kill_at = now_ms() + options().grace_ms;
}

void door_hangup(line *ln)
{
    line_set_phase(ln, PHASE_LEAVING);
    log_event(ln->n, "door %c (%s) told to end: its caller has gone", ln->door.entry->key,
              ln->door.entry->title.c_str());
    door_stop(ln);
}

void doors_stop_all()
{
    for (int l = 0; l < lines_count(); l++)
        if (line_at(l)->door.pid != 0)
            door_stop(line_at(l));
}

/* Signal the door's process group, or the door alone when it has left it. */
static void signal_door(const line *ln, int sig)
{
    pid_t pid = ln->door.pid;
    // A pid of 0 would make kill signal the host's own process group.
    if (pid <= 0)
        return;
    if (kill(-pid, sig) != 0)
        kill(pid, sig);
}

// Moves each overdue door one step per call. With a grace time of 5000 ms and steps of 1000 ms,
// SIGHUP goes out at 5000, SIGTERM at 6000, SIGKILL at 7000, and at 8000 the line is taken back,
// each at the first tick from that moment on.
void doors_tick()
{
    static const int schedule[] = {SIGHUP, SIGTERM, SIGKILL};
    int64_t now = now_ms();
    for (int l = 0; l < lines_count(); l++) {
        line *ln = line_at(l);
        line_door &d = ln->door;
        if (d.pid == 0 || d.kill_at == 0 || now < d.kill_at)
            continue;
        if (d.kill_step < 3) {
            int sig = schedule[d.kill_step++];
            log_event(l, "door pid %d still running: %s", static_cast<int>(d.pid), strsignal(sig));
            signal_door(ln, sig);
            d.kill_at = now + options().kill_step_ms;
            continue;
        }
        log_event(l, "door pid %d does not end; line taken back", static_cast<int>(d.pid));
        // The child may still end later; forgetting it first keeps door_reaped from running on a
        // line that may by then serve someone else.
        children_forget(d.pid);
        d.pid = 0;
        line_door_ended(ln);
    }
}

int doors_running()
{
    for (int l = 0; l < lines_count(); l++)
        if (line_at(l)->door.pid != 0)
            return 1;
    return 0;
}

// The earliest moment at which doors_tick has something to do, or INT64_MAX when no door is being
// stopped.
int64_t doors_next()
{
    int64_t next = INT64_MAX;
    for (int l = 0; l < lines_count(); l++)
        if (line_at(l)->door.kill_at != 0 && line_at(l)->door.kill_at < next)
            next = line_at(l)->door.kill_at;
    return next;
}
