/*
 * playqvxt - the door the BBS runs when a caller picks the trivia game.
 *
 * It greets the caller, marks the line as a playing line, starts the game
 * daemon when no game runs yet, and sleeps until the daemon releases the
 * line. It does no game work itself.
 */
#include "door.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

/* The mark that makes a line a playing line. */
static const char MARK[] = "Q-TRIVIA";

/* The longest command line the library starts, and so the longest start command. */
static const int COMMAND_SIZE = 256;

/* How long a started daemon may take to detach before we stop watching it. */
static const int DETACH_WAIT_SECONDS = 5;

/* The exit status of a door child whose program could not be run. */
static const int EXIT_NOT_RUN = 127;

static char path[COMMAND_SIZE];

static const char ENTERING[] =
    "\x1b[0;0H\x1b[2J\x1b[0;1;33mEntering QUORVIX Trivia!\r\rType \x1b[31m'\x1b[33mhelp\x1b[31m'\x1b[33m for an "
    "explanation of the game and a help screen.\rThe game is like a mini-teleconference, so you can talk to "
    "the\rother players.  To whisper to someone, type \x1b[31m'\x1b[33m/username <message>\x1b[31m'\x1b[0m\r";

static const char WELCOME_HEAD[] = "\r\x1b[0;1;33mWelcome to QUORVIX TRIVIA!";
static const char WELCOME_TAIL[] =
    "\r\rThis is a multi-player, interactive game for Vantor. You can interact\rwith other players, or play "
    "alone. The basic object of the game is to\ranswer the given question FIRST to get points.\rType "
    "\x1b[31m'\x1b[33mhelp\x1b[31m'\x1b[33m for a full help screen.\r\x1b[0m";

static const char CANNOT_LOAD[] = "Cannot load QUORVIX Trivia!\r\r";

/* The welcome text: head, 13 spaces, the maker's notice with the year, tail. */
static void send_welcome()
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char text[sizeof WELCOME_HEAD + sizeof WELCOME_TAIL + 64];
    snprintf(text, sizeof text, "%s%13s(c) %d the QUORVIX team%s", WELCOME_HEAD, "", tm.tm_year + 1900,
             WELCOME_TAIL);
    send(text);
}

/* Tell the caller the game could not be started, give them time to read it, and end. */
[[noreturn]] static void cannot_load()
{
    send(CANNOT_LOAD);
    relinq();
    sleep(2);
    exit(0);
}

/* The data directory: the last argument when there is one, else "./", always
 * ending in "/". Returns 0, or -1 when it is too long to start the daemon from. */
static int take_path(int argc, char **argv)
{
    const char *dir = argc >= 2 ? argv[argc - 1] : "./";
    size_t len = strlen(dir);
    if (len + 2 > sizeof path)
        return -1;
    memcpy(path, dir, len + 1);
    if (len == 0 || path[len - 1] != '/')
        strcat(path, "/");
    return 0;
}

/* Under the BBS-wide lock: look for another playing line, then mark ours.
 * Returns 1 when a game is already in progress. */
static int join_game()
{
    int found = 0;
    hog();
    for (int l = 0; l < numlines && !found; l++) {
        if (l == who)
            continue;
        const TCB &t = user[l];
        found = t.state == STATE_DOOR && strncasecmp(t.name, MARK, TCB_NAME_SIZE) == 0;
    }
    memcpy(myuser->name, MARK, sizeof MARK);
    nohog();
    return found;
}

/* Watch the started daemon until it has detached (its first process ends with
 * status 0). Returns 0 when it detached or is still running, -1 when its program
 * could not be run. SIGCHLD is blocked, so the library's handler cannot reap it first. */
static int watch_start(pid_t pid)
{
    for (int tries = 0; tries < DETACH_WAIT_SECONDS * 1000 / 20; tries++) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_NOT_RUN) ? -1 : 0;
        if (r == -1)
            return 0;
        usleep(20000);
    }
    return 0;
}

/* Start the daemon from the data directory. Ends the process when it cannot be started. */
static void start_daemon()
{
    char command[COMMAND_SIZE];
    int n = snprintf(command, sizeof command, "%sqvxt %s", path, path);
    if (n < 0 || n >= static_cast<int>(sizeof command)) {
        send_lprintf("playqvxt: data directory too long to start the game from (%zu characters)", strlen(path));
        cannot_load();
    }
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    pid_t pid = load_a_door(command);
    if (pid < 0 || watch_start(pid) < 0)
        cannot_load();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int main(int argc, char **argv)
{
    int path_ok = take_path(argc, argv);
    init();
    if (path_ok < 0) {
        send_lprintf("playqvxt: data directory too long (%zu characters)", strlen(argv[argc - 1]));
        cannot_load();
    }
    relinq();
    send(ENTERING);
    sleep(1);
    send_welcome();
    sleep(1);

    /* A daemon that fails at once, or a caller who hangs up at once, can wake
     * us before we wait: hold SIGUSR1 back until suspend takes it. */
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);

    if (!join_game())
        start_daemon();
    suspend();
    return 0;
}
