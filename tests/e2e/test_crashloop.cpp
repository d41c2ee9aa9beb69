/* The crash loop: callers visit the game and a door, one process of the
 * system (a launcher, a game daemon, the door, vantord itself) is killed
 * with SIGKILL at a random moment, and then nothing may be stuck or lost:
 * no lock left taken by a dead process, no line left marked or in a door
 * with nobody there, both pools whole again once idle, every saved score at
 * least what it was, the accounts file whole, and a new caller can play.
 *
 * Workers run in parallel, each with a vantord of its own in an IPC
 * namespace of its own. QVXT_CRASH_WORKERS and QVXT_CRASH_ROUNDS set the
 * size (one kill a round), QVXT_CRASH_SEED the seed; each failure names the
 * seed of its worker, which QVXT_CRASH_SEED and QVXT_CRASH_WORKERS=1 repeat. */
#include "e2e_run.h"

#include "program.h"
#include "topfile.h"

#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

/* What a round kills. */
enum kill_kind { KILL_LAUNCHER, KILL_DAEMON, KILL_DOOR, KILL_HOST, KILL_KINDS };
static const char *const KIND_NAMES[KILL_KINDS] = {"launcher", "daemon", "door", "vantord"};

static int env_number(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

/* Run fn with the segment of the worker's host attached, detached again
 * after: the host takes back what nobody holds only while no other process
 * is attached. Returns false when there is no segment. */
static bool with_segment(const std::function<void(bbs_segment *)> &fn)
{
    int id = shmget(SHM_KEY, 0, 0);
    semid = semget(SEM_KEY, 0, 0);
    if (id == -1 || semid == -1 || (shm = attach_segment(id)) == nullptr)
        return false;
    numlines = segment()->numlines;
    fn(segment());
    shmdt(shm);
    shm = nullptr;
    return true;
}

/* Nonzero while pid names a process that has not ended. */
static int alive(pid_t pid)
{
    if (pid <= 0 || kill(pid, 0) != 0)
        return 0;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() || s[close + 2] != 'Z';
}

/* Every saved score of a score file, by name, from the table and from the
 * players' records; false when the file cannot be read whole. */
static bool read_scores(const std::string &file, std::map<std::string, long> *scores)
{
    FILE *fp = fopen(file.c_str(), "rb");
    if (fp == nullptr)
        return false;
    top_entry tops[TOP_COUNT];
    bool ok = read_tops(fp, tops) == TOP_COUNT;
    score_record r;
    int got;
    while (ok && (got = read_score_record(fp, &r)) == SCORE_RECORD_SIZE)
        (*scores)[r.name] = std::max((*scores)[r.name], static_cast<long>(r.score));
    ok = ok && got == 0;
    fclose(fp);
    for (const top_entry &t : tops)
        if (ok && t.name[0] != 0 && strcmp(t.name, "........") != 0)
            (*scores)[std::string("top ") + t.name] = t.score;
    return ok;
}

/* One caller of the loop and the door they visit. */
struct visitor {
    std::string name;
    bool game; /* the game, or the echo door */
    std::unique_ptr<tn_client> c;
    long long last_exit = 0;
};

/* One worker: its host, its callers and what it has seen. */
class crash_world {
public:
    crash_world(unsigned seed, int worker) : rng(seed), worker(worker)
    {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        args = {"--lines", "8", "--data", d.path, "--state", state.path, "--door", echo_door_entry()};
        for (const char *name : {"Ann Crash", "Bob Crash", "Eve Crash"}) {
            people.emplace_back();
            people.back().name = name;
            people.back().game = name[0] != 'E';
        }
    }
    bool start();
    bool round(int r);
    bool new_caller_plays(const std::string &name);
    std::string failure;
    std::array<int, KILL_KINDS> kills{};
    int taken_back = 0;

private:
    bool fail(const std::string &why)
    {
        failure = why;
        return false;
    }
    void pump(int ms);
    bool back_at_menu(int timeout_ms);
    bool host_killed();
    bool check_idle();
    pid_t pick(kill_kind k);
    std::mt19937 rng;
    int worker;
    game_dir d;
    scratch_dir state;
    std::vector<std::string> args;
    std::unique_ptr<game_host> v;
    std::vector<visitor> people;
    std::map<std::string, long> best;
};

bool crash_world::start()
{
    v = std::make_unique<game_host>();
    if (!d.ok || !v->start(args))
        return fail("vantord does not start");
    shmdt(shm);
    shm = nullptr;
    for (visitor &p : people) {
        p.c = std::make_unique<tn_client>();
        if (!call_in(*p.c, v->port, p.name, false))
            return fail(p.name + " cannot log in");
    }
    return true;
}

/* Read every caller's socket and the host's log for ms. */
void crash_world::pump(int ms)
{
    std::vector<tn_client *> all;
    for (visitor &p : people)
        all.push_back(p.c.get());
    pump_all(all, ms, [] { return false; });
    v->mark();
}

/* The line of each visitor from the account records, and whether everyone
 * is at the menu with no mark; the visitors still in a door are told to
 * leave it. */
bool crash_world::back_at_menu(int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    while (ms_now() < end) {
        bool all = true;
        std::vector<visitor *> in_door;
        if (!with_segment([&](bbs_segment *seg) {
                for (visitor &p : people) {
                    int at = -1;
                    for (int l = 0; l < seg->numlines; l++)
                        if (strcmp(seg->acnt[l].username, p.name.c_str()) == 0)
                            at = l;
                    if (at < 0 || seg->user[at].state != STATE_MENU || seg->user[at].name[0] != 0)
                        all = false;
                    if (at >= 0 && seg->user[at].state == STATE_DOOR)
                        in_door.push_back(&p);
                }
            }))
            return fail("the segment is gone");
        if (all)
            return true;
        for (visitor *p : in_door)
            if (ms_now() - p->last_exit > 1500) {
                p->c->send(p->game ? "quit\r\n" : "exit 0\r\n");
                p->last_exit = ms_now();
            }
        pump(100);
    }
    std::string where;
    with_segment([&](bbs_segment *seg) {
        for (int l = 0; l < seg->numlines; l++)
            where += " L" + std::to_string(l) + " state " + std::to_string(seg->user[l].state) + " task \"" +
                     std::string(seg->user[l].name, strnlen(seg->user[l].name, TCB_NAME_SIZE)) + "\" user \"" +
                     seg->acnt[l].username + "\"";
    });
    return fail("the callers are not back at the menu:" + where);
}

/* A process of kind k under the host, 0 when there is none. */
pid_t crash_world::pick(kill_kind k)
{
    if (k == KILL_HOST)
        return v->pid;
    static const char *const comm[] = {"playqvxt", "qvxt", "echo_door"};
    std::vector<pid_t> found;
    for (const proc_entry &e : processes_under(v->pid))
        if (e.comm == comm[k] && e.state != 'Z')
            found.push_back(e.pid);
    return found.empty() ? 0 : found[rng() % found.size()];
}

/* After vantord was killed: everything it ran ends by itself (the daemon
 * first saving the scores), no lock is left taken, and a new vantord
 * starts on the same files and the callers log in again. */
bool crash_world::host_killed()
{
    if (v->wait_exit(5000) == -1)
        return fail("the killed vantord was not reaped");
    bool gone = eventually(
        [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            for (const proc_entry &e : processes_under(getpid()))
                if (e.state != 'Z')
                    return false;
            return true;
        },
        5000);
    if (!gone) {
        std::string left;
        for (const proc_entry &e : processes_under(getpid()))
            left += " " + std::to_string(e.pid) + " (" + e.comm + ")";
        for (const proc_entry &e : processes_under(getpid()))
            if (e.pid > 0)
                kill(e.pid, SIGKILL);
        return fail("left running after vantord was killed:" + left);
    }
    int sid = semget(SEM_KEY, 0, 0);
    for (int s = SEM_LOCK; sid != -1 && s <= SEM_BUF; s++)
        if (semctl(sid, s, GETVAL) == 0)
            return fail("semaphore " + std::to_string(s) + " left at 0 by the killed vantord's processes");
    for (visitor &p : people)
        p.c.reset();
    return start();
}

/* The invariants once everyone is back at the menu. */
bool crash_world::check_idle()
{
    bool quiet = eventually(
        [&] {
            v->mark();
            for (const proc_entry &e : processes_under(v->pid))
                if (e.comm == "qvxt" || e.comm == "playqvxt" || e.comm == "echo_door")
                    return false;
            return true;
        },
        10000);
    if (!quiet)
        return fail("a door or a daemon still runs with everyone at the menu");
    std::string why;
    with_segment([&](bbs_segment *seg) {
        if (sem_getval(semid, SEM_ACTIVE) != 0)
            why = "SEM_ACTIVE is not 0";
        for (int s = SEM_LOCK; s <= SEM_BUF && why.empty(); s++)
            if (sem_getval(semid, s) == 0 && !alive(sem_getpid(semid, s)))
                why = "semaphore " + std::to_string(s) + " left at 0 by dead process " +
                      std::to_string(sem_getpid(semid, s));
        for (int l = 0; l < seg->numlines && why.empty(); l++) {
            const TCB &t = seg->user[l];
            if (t.name[0] != 0 || t.state == STATE_DOOR)
                why = "line " + std::to_string(l) + " is marked or in a door with nobody in it";
        }
    });
    if (!why.empty())
        return fail(why);

    /* The host's audit takes back, within 10 s, what a killed door held. */
    size_t from = v->mark();
    int mdbs = 0, bufs = 0;
    bool whole = eventually(
        [&] {
            v->mark();
            with_segment([&](bbs_segment *seg) {
                mdbs = seg->nfree_mdbs;
                bufs = seg->nfree_bufs;
            });
            return mdbs == NUM_MDBS && bufs == NUM_BUFS;
        },
        15000);
    if (!whole)
        return fail("the pools are not whole once idle: " + std::to_string(mdbs) + " MDBs and " +
                    std::to_string(bufs) + " buffers free");
    taken_back += static_cast<int>(log_lines(*v, "pool audit: took back", from).size());

    /* A daemon killed before it ever ran leaves no score file. */
    std::map<std::string, long> now;
    bool none_yet = best.empty() && access(d.file("qvxt.top").c_str(), F_OK) != 0;
    if (!none_yet && !read_scores(d.file("qvxt.top"), &now))
        return fail("the score file cannot be read whole");
    for (const auto &[name, score] : best)
        if (name.rfind("top ", 0) != 0 && (now.count(name) == 0 || now[name] < score))
            return fail("the saved score of " + name + " fell from " + std::to_string(score) + " to " +
                        std::to_string(now.count(name) != 0 ? now[name] : -1));
    best = now;

    std::istringstream accounts(read_file(state.file("accounts")));
    std::string line;
    std::map<std::string, int> names;
    while (std::getline(accounts, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (std::count(line.begin(), line.end(), '\t') != 8)
            return fail("a damaged line in the accounts file: " + line);
        names[line.substr(0, line.find('\t'))]++;
    }
    for (visitor &p : people)
        if (names[p.name] != 1)
            return fail("the accounts file does not hold " + p.name + " once");
    return true;
}

/* A caller who has not called before registers, plays a question and
 * leaves. */
bool crash_world::new_caller_plays(const std::string &name)
{
    tn_client c;
    display q;
    if (!call_in(c, v->port, name, false) || !join_game(c) || !wait_display(c, &q))
        return fail(name + ", a new caller, does not get a question");
    c.send("quit\r\n");
    if (!c.wait_text("Your choice: "))
        return fail(name + " is not back at the menu after quit");
    return true;
}

bool crash_world::round(int r)
{
    kill_kind kind = static_cast<kill_kind>((r + worker) % KILL_KINDS);
    int delay = static_cast<int>(rng() % 4000);
    for (visitor &p : people) {
        p.c->cursor = p.c->text.size();
        p.c->send(p.game ? "t\r\n" : "e\r\nflood 60\r\n");
    }
    long long kill_at = ms_now() + delay;
    while (ms_now() < kill_at) {
        /* The players answer what they are shown, so scores grow. */
        for (visitor &p : people) {
            std::vector<display> shown = displays_in(p.c->text, p.c->cursor);
            if (!p.game || shown.empty())
                continue;
            const char *answer = answer_of(shown.back().question);
            p.c->cursor = shown.back().end;
            if (answer != nullptr)
                p.c->send(std::string(answer) + "\r\n");
        }
        pump(static_cast<int>(std::min<long long>(50, std::max<long long>(1, kill_at - ms_now()))));
    }
    /* The process of the round's kind; while it is not there yet, wait a
     * moment, then take whichever kind there is. */
    pid_t target = 0;
    long long give_up = ms_now() + 3000;
    while ((target = pick(kind)) <= 0 && ms_now() < give_up)
        pump(20);
    for (int k = 0; target <= 0 && k < KILL_KINDS; k++)
        if ((target = pick(static_cast<kill_kind>(k))) > 0)
            kind = static_cast<kill_kind>(k);
    if (target <= 0)
        return fail("nothing to kill");
    kill(target, SIGKILL);
    kills[kind]++;
    if (kind == KILL_HOST)
        return host_killed() && check_idle();
    return back_at_menu(30000) && check_idle();
}

TEST(CrashLoop, NothingIsStuckOrLostWhateverIsKilledWhen)
{
    int workers = env_number("QVXT_CRASH_WORKERS", 12);
    int rounds = env_number("QVXT_CRASH_ROUNDS", 17);
    unsigned seed = static_cast<unsigned>(env_number("QVXT_CRASH_SEED", static_cast<int>(time(nullptr) & 0xffffff)));
    scratch_dir counts;
    printf("crash loop: %d workers of %d rounds, seed %u\n", workers, rounds, seed);
    run_workers(workers, 3600 * 1000, [&](int i) {
        unsigned mine = seed + static_cast<unsigned>(i);
        SCOPED_TRACE("crash loop worker " + std::to_string(i) + ": QVXT_CRASH_SEED=" + std::to_string(mine) +
                     " QVXT_CRASH_WORKERS=1 repeats it");
        crash_world w(mine, i);
        bool ok = w.start();
        for (int r = 0; ok && r < rounds; r++) {
            ok = w.round(r);
            if (ok && (r + 1) % 10 == 0)
                ok = w.new_caller_plays("New " + std::to_string(r));
            if (!ok)
                ADD_FAILURE() << "round " << r << ": " << w.failure;
        }
        if (ok && !w.new_caller_plays("Last Caller"))
            ADD_FAILURE() << "at the end: " << w.failure;
        std::ofstream out(counts.file(std::to_string(i)));
        for (int k = 0; k < KILL_KINDS; k++)
            out << w.kills[k] << " ";
        out << w.taken_back << "\n";
    });
    std::array<long, KILL_KINDS> total{};
    long taken = 0;
    for (int i = 0; i < workers; i++) {
        std::istringstream in(read_file(counts.file(std::to_string(i))));
        for (int k = 0; k < KILL_KINDS; k++) {
            long n = 0;
            in >> n;
            total[k] += n;
        }
        long t = 0;
        in >> t;
        taken += t;
    }
    long all = 0;
    std::string figures;
    for (int k = 0; k < KILL_KINDS; k++) {
        all += total[k];
        figures += std::string(k ? ", " : "") + KIND_NAMES[k] + " " + std::to_string(total[k]);
    }
    printf("crash loop: %ld kills (%s); the host's audit took pools back %ld times\n", all, figures.c_str(), taken);
    EXPECT_EQ(all, static_cast<long>(workers) * rounds);
    for (int k = 0; k < KILL_KINDS; k++)
        EXPECT_GE(total[k], all / KILL_KINDS / 2) << KIND_NAMES[k];
}
