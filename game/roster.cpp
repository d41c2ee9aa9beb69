/*
 * roster.cpp - the players, one record per line: the input poll that admits
 * them, takes their typed lines and lets them leave, and the roster texts.
 */
#include "qvxt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/shm.h>

/* The task name a launcher writes into the TCB of a line that plays. */
static const char PLAYING_NAME[] = "Q-TRIVIA";

/* Room for a typed line as it comes off the queue. */
static const int TYPED_ROOM = 2048;

static const char ROSTER_OPEN[] = "\r\x1b[0;1;33m";
static const char ROSTER_COMMA[] = "\x1b[31m,\x1b[33m ";
static const char ROSTER_ONE[] = "\x1b[33m is in \x1b[31mTRIVIA\x1b[33m with you.\x1b[0m\r";
static const char ROSTER_MANY[] = "\x1b[33m are in \x1b[31mTRIVIA\x1b[33m with you.\r\x1b[0m";
static const char ROSTER_ALONE[] = "\r\x1b[0;1;33mYou are in \x1b[31mTRIVIA\x1b[33m all by yourself.\x1b[0m\r";

/* The roster text for the most players and the longest names there can be. */
static const int ROSTER_TEXT_SIZE = (int)sizeof ROSTER_OPEN + (MAX_LINES - 1) * (PLAYER_NAME_SIZE - 1) +
                                    (MAX_LINES - 2) * ((int)sizeof ROSTER_COMMA - 1) + (int)sizeof ROSTER_MANY;

player_record player[NUM_PLAYERS];

/* Whether line is a playing line. Reads its TCB state and name under the
 * BBS-wide lock, which is held for nothing else. */
static int is_playing(int line)
{
    char name[TCB_NAME_SIZE];
    int state;

    hog();
    state = user[line].state;
    memcpy(name, user[line].name, sizeof name);
    nohog();
    return state == STATE_DOOR && strnlen(name, sizeof name) == sizeof PLAYING_NAME - 1 &&
           strncasecmp(name, PLAYING_NAME, sizeof PLAYING_NAME - 1) == 0;
}

/* Nonzero while pid names a process that has not ended. A zombie has ended,
 * though kill(pid, 0) still finds it: an orphaned launcher may stay one for
 * long. 0 and below name nobody. */
static int process_alive(int pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return 0;
    char file[64], stat[512];
    snprintf(file, sizeof file, "/proc/%d/stat", pid);
    FILE *f = fopen(file, "r");
    if (f == nullptr)
        return 1;
    size_t n = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    stat[n] = '\0';
    /* The state follows the command name, which is in parentheses and may
     * itself hold any character. */
    const char *close = strrchr(stat, ')');
    return close == nullptr || close[1] != ' ' || close[2] != 'Z';
}

/* Whether the launcher of line, the TCB pid, has ended. A line whose TCB
 * names no process is judged by its state and name alone. */
static int launcher_gone(int line)
{
    int pid = user[line].pid;

    return pid > 0 && !process_alive(pid);
}

/* Nonzero when the BBS is gone: SEM_ACTIVE is no longer 0 (a removed set
 * reads as -1), the segment is gone or marked for removal, or the process
 * that made it has ended (a BBS killed outright removes nothing). */
static int bbs_gone()
{
    struct shmid_ds ds;

    if (sem_getval(semid, SEM_ACTIVE) != 0)
        return 1;
    int id = shmget(SHM_KEY, 0, 0);
    if (id == -1 || shmctl(id, IPC_STAT, &ds) == -1)
        return 1;
    return (ds.shm_perm.mode & SHM_DEST) != 0 || !process_alive(ds.shm_cpid);
}

/* The BBS has gone: save every player's total and the table, and end. Nobody
 * is told, since nobody would read it, and nobody is woken: the BBS that
 * would bring them back is gone. */
[[noreturn]] static void leave_gone_bbs()
{
    for (int i = 0; i < numlines; i++)
        if (player[i].name[0] != '\0')
            store_saved_score(player[i].name, player[i].score);
    update_tops();
    close_questions();
    exit(0);
}

/* Copy the text of a typed line into dst as the poll hands it on: cut at
 * TYPED_MAX characters and at its first NUL. Releases m. Returns the length. */
static int take_typed_line(MDB *m, char *dst)
{
    char line[TYPED_ROOM];
    int n = copy_from_buffers(line, TYPED_ROOM - 1, m);

    release_mdb(m);
    line[n] = '\0';
    line[TYPED_MAX] = '\0';
    strcpy(dst, line);
    return (int)strlen(dst);
}

/* Visit every line once, starting after the one served last: admit the
 * callers of playing lines that have no player yet, let go the players whose
 * line no longer plays, and take at most one message from each playing line.
 * Returns the length of the first typed line found, copied into dst
 * (BUF_SIZE bytes) with who on its line, or 0 when no line had one. When no
 * line plays at all, closes the question file and ends the process with
 * status 0; when the BBS is gone, saves every player's score and ends the
 * same way. A player whose launcher has ended leaves as one whose line no
 * longer plays. */
int getstring(char *dst)
{
    int playing = 0;

    if (bbs_gone())
        leave_gone_bbs();
    for (int i = 0; i < numlines; i++) {
        who = (who + 1) % numlines;
        if (!is_playing(who) || launcher_gone(who)) {
            if (player[who].name[0] != '\0')
                quit_();
            continue;
        }
        playing++;
        if (player[who].name[0] == '\0')
            init_player();
        /* A queue number the queue table does not hold gives no input. */
        int q = user[who].inq;
        if (q < 0 || q >= NUM_QUEUES)
            continue;
        MDB *m = dequeue_mdb(q);
        if (m == nullptr)
            continue;
        if (m->command == CMD_TYPED_LINE)
            return take_typed_line(m, dst);
        int command = m->command;
        release_mdb(m);
        if (command == CMD_END_TASK)
            quit_();
    }
    if (playing == 0) {
        close_questions();
        exit(0);
    }
    return 0;
}

/* Admit the caller on line who: watch the line, take the account's name,
 * tell the others, restore the saved score and show the newcomer the table,
 * their score, who else is playing and, with catch_up on, the question on
 * show. A caller without an account name is named after the line; the
 * leading blank keeps that name apart from every login name, none of which
 * begins with one. */
void init_player()
{
    player_record *p = &player[who];
    size_t len = strnlen(acnt[who].username, PLAYER_NAME_SIZE - 1);

    pid_monitor(who);
    if (len > 0) {
        memcpy(p->name, acnt[who].username, len);
        p->name[len] = '\0';
    } else {
        snprintf(p->name, sizeof p->name, " (line %d)", who);
    }
    snprintf(cb, CB_SIZE, "\r\x1b[0;1;31m%s\x1b[33m just materialized.\x1b[0m\r", p->name);
    my_broadcast(cb, who, -1);
    p->score = 0;
    p->turn_score = 0;
    p->echo = 0;
    p->score = lookup_saved_score(p->name);
    room_changed();
    topscore_();
    score_();
    show_players();
    if (settings.catch_up)
        catch_up_player();
    relinq();
}

/* Let the player on line who leave: save their total, withdraw the watch,
 * tell the others, show the leaver the table (and tell them when their score
 * could not be saved), drop their skip vote, clear the line's mark and the
 * record, and wake the line's launcher. */
void quit_()
{
    player_record *p = &player[who];
    int saved = store_saved_score(p->name, p->score);

    pid_monitor_off(who);
    snprintf(cb, CB_SIZE, "\x1b[0;1;31m%s\x1b[33m has left TRIVIA.\x1b[0m\r", p->name);
    my_broadcast(cb, who, -1);
    if (show_tops() < 0)
        saved = -1;
    if (saved < 0)
        tell_not_saved();
    skip_votes[who] = 0;
    user[who].name[0] = '\0';
    p->name[0] = '\0';
    room_changed();
    wakeup(user[who].pid);
}

/* How long a broadcast waits for room in the pools for one player, in
 * pauses of ROOM_PAUSE_US: the BBS drains the pools every millisecond or so
 * while text flows, so a short pause finds room soon. */
static const int ROOM_PAUSE_US = 2000;
static const int ROOM_WAIT_PAUSES = 150;

/* Buffers and MDBs a broadcast leaves to the other doors of the BBS. */
static const int POOL_MARGIN = 8;

/* Whether the pools can take a text of len bytes for one more line: a line
 * feed may follow every carriage return, and every block may end in a part
 * of a buffer. */
static int pools_hold(size_t len)
{
    const bbs_segment *seg = segment();
    int blocks = (int)(2 * len / MAX_BLOCK) + 1;
    int bufs = (int)(2 * len / BUF_DATA) + blocks;

    return seg->nfree_bufs >= bufs + POOL_MARGIN && seg->nfree_mdbs >= blocks + POOL_MARGIN;
}

/* Send message to every line that has a player, except the lines except1
 * and except2 (-1 for none), each line's text through send_to. The daemon
 * can fill the pools far faster than the BBS empties them, and text that
 * finds them short would go out cut, so before each line it waits for room,
 * in short pauses. A player the pools have no room for within
 * ROOM_WAIT_PAUSES is passed over rather than sent a part of the text, the
 * next player gets their own wait, and the log says once how many were
 * passed over. A BBS that is gone is not waited for. */
static void broadcast_with(const char *message, int except1, int except2, void (*send_to)(int, const char *))
{
    size_t len = strlen(message);
    int skipped = 0;

    for (int i = 0; i < numlines; i++) {
        if (i == except1 || i == except2 || player[i].name[0] == '\0')
            continue;
        int pauses = ROOM_WAIT_PAUSES;
        while (pauses > 0 && !pools_hold(len) && check_active()) {
            usleep(ROOM_PAUSE_US);
            pauses--;
        }
        if (!pools_hold(len)) {
            skipped++;
            continue;
        }
        send_to(i, message);
    }
    if (skipped > 0) {
        char line[120];
        snprintf(line, sizeof line, "A broadcast passed over %d player%s: the pools had no room for it", skipped,
                 skipped == 1 ? "" : "s");
        send_bbslog(line);
    }
}

/* Send message to every line that has a player, except the lines except1
 * and except2 (-1 for none), as broadcast_with says. */
void my_broadcast(const char *message, int except1, int except2) { broadcast_with(message, except1, except2, transmit); }

/* Send line a text that holds the question or its answer. A line whose
 * terminal takes no ANSI is taken to show ASCII only, and gets the text in
 * its ASCII form, Zurich for Zürich. */
void transmit_shown(int line, const char *message)
{
    static char ascii[OUT_TEXT_SIZE];
    const char *p = message;

    while (*p != '\0' && (unsigned char)*p < 0x80)
        p++;
    if (*p == '\0' || user[line].ansi != 0) {
        transmit(line, message);
        return;
    }
    ascii_form(message, ascii, sizeof ascii);
    transmit(line, ascii);
}

/* my_broadcast for a text that holds the question or its answer, sent to
 * each line as transmit_shown sends it. */
void broadcast_shown(const char *message, int except1, int except2)
{
    broadcast_with(message, except1, except2, transmit_shown);
}

/* Append src to the text of used bytes in dst (size bytes), never past its
 * end. */
static void append(char *dst, int *used, int size, const char *src)
{
    int n = snprintf(dst + *used, (size_t)(size - *used), "%s", src);

    *used += n < size - *used ? n : size - 1 - *used;
}

/* Tell the player on line who who else is in the game. */
void show_players()
{
    char roster[ROSTER_TEXT_SIZE];
    int used = 0, others = 0;

    append(roster, &used, ROSTER_TEXT_SIZE, ROSTER_OPEN);
    for (int i = 0; i < numlines; i++) {
        if (i == who || player[i].name[0] == '\0')
            continue;
        if (others++ > 0)
            append(roster, &used, ROSTER_TEXT_SIZE, ROSTER_COMMA);
        append(roster, &used, ROSTER_TEXT_SIZE, player[i].name);
    }
    if (others == 0) {
        transmit(who, ROSTER_ALONE);
        return;
    }
    append(roster, &used, ROSTER_TEXT_SIZE, others == 1 ? ROSTER_ONE : ROSTER_MANY);
    transmit(who, roster);
}
