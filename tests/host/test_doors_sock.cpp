/* The local doors' way in: qvxt-door, as other BBS software on this
 * machine runs it, and the host's doors socket. Who may use the socket;
 * the drop files and callers turned away before a visit, with nothing
 * held; the tag, the door and the screen a visit gets; the hello's time;
 * and what qvxt-door does when the socket's holder does not answer or is
 * not the host. */
#include "bbs_stand_in.h"
#include "bbs.h"
#include "program.h"
#include "pty_program.h"
#include "transport/doors_proto.h"
#include "vantord_runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

/* qvxt-door run to its end with args. */
static program_result qvxt_door(const std::vector<std::string> &args, const program_options &o = {})
{
    std::vector<std::string> argv = {build_path("tools/qvxt-door")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, o);
}

/* A DOOR32.SYS of the given lines 1, 2, 7, 9 and 10. */
static std::string drop_file(const std::string &comm, const std::string &handle, const std::string &alias,
                             const std::string &minutes = "30", const std::string &emulation = "1")
{
    return comm + "\r\n" + handle + "\r\n38400\r\nTest BBS 1.0\r\n1\r\n" + alias + "\r\n" + alias + "\r\n100\r\n" +
           minutes + "\r\n" + emulation + "\r\n1\r\n";
}

static size_t lines_in(const std::string &text)
{
    size_t n = 0;
    for (char ch : text)
        n += ch == '\n';
    return n;
}

/* A raw client of the doors socket, as a program other than qvxt-door
 * would be. */
static int doors_client(const std::string &state)
{
    std::string path = doors_socket_path(state);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd != -1 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* The host's answer on a raw client: its packet, waited for up to
 * timeout_ms; empty when none came. */
static std::string answer_of(int fd, int timeout_ms = 5000)
{
    char buf[DOOR_PACKET_MAX + 1];
    std::string got;
    eventually(
        [&] {
            int passed;
            ssize_t n = door_recv(fd, buf, sizeof buf, &passed, MSG_DONTWAIT);
            if (n > 0)
                got.assign(buf, static_cast<size_t>(n));
            return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeout_ms);
    return got;
}

TEST(DoorsSocket, TheSocketIsTheHostsGroupsAndGoesWithTheHost)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({}));
    const std::string sock = doors_socket_path(h.state);
    EXPECT_TRUE(h.wait_log("doors socket " + sock + " takes the callers of BBS software on this machine (tag LOCAL"));
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, getegid());
    EXPECT_EQ(h.stop(), 0);
    EXPECT_NE(stat(sock.c_str(), &st), 0) << "the socket outlives the host";
}

/* A bad drop file, or a caller the rules refuse: one line on standard
 * error and on the caller's screen where it can be written, exit 1, and
 * nothing held by the host: the next caller gets line 0. */
TEST(DoorsSocket, DropFilesAndCallersTurnedAwayHoldNothing)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--door", echo_door_entry()}));
    scratch_dir dir;
    struct row {
        const char *what;
        std::vector<std::string> args;
        std::string file;   /* the drop file, when args name one */
        const char *err;    /* the line on standard error */
        const char *screen; /* on standard output, which is the caller's screen for comm types 0 and 1 */
        const char *logged; /* by the host; empty for a caller that never reached it */
    };
    const row rows[] = {
        {"a missing file", {"--door32", dir.file("none.sys")}, "", "none.sys: cannot read it: No such file", "", ""},
        {"a short file", {"--door32", dir.file("short.sys")}, "0\r\n0\r\nTest BBS\r\n", "it has 3 lines",
         "[The game cannot start: the BBS's door file is damaged.]", ""},
        {"a handle that is not open", {"--door32", dir.file("closed.sys")}, drop_file("2", "77", "Ann"),
         "line 2: handle 77 is not open", "", ""},
        {"a handle that is no socket", {"--door32", dir.file("file.sys")}, drop_file("2", "0", "Ann"),
         "line 2: handle 0 is not a socket", "", ""},
        {"no time left", {"--door32", dir.file("late.sys")}, drop_file("0", "0", "Ann", "0"),
         "line 9 leaves the caller no time", "[The game cannot start", ""},
        {"a name with an '@'", {"--stdio", "--name", "Ann@Home"}, "",
         "the host turned the caller away: A name from another system has no '@'.",
         "[A name from another system has no '@'.]", "refused: A name from another system has no '@'."},
        {"a name with a control character", {"--door32", dir.file("bell.sys")}, drop_file("0", "0", "Ann\a"),
         "the host turned the caller away", "[", "a caller of LOCAL refused"},
        {"a tag the rules refuse", {"--stdio", "--name", "Ann", "--tag", "HOME-BBS"}, "",
         "the host turned the caller away: a tag is made of the letters A to Z and digits",
         "[a tag is made of the letters A to Z and digits]", "a caller of HOME-BBS refused"},
    };
    for (const row &r : rows) {
        if (!r.file.empty()) {
            ASSERT_TRUE(write_file(r.args[1], r.file));
        }
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--state", h.state});
        size_t from = h.mark();
        program_result res = qvxt_door(args);
        EXPECT_TRUE(res.exited_with(1)) << r.what << ": " << res.err;
        EXPECT_NE(res.err.find(r.err), std::string::npos) << r.what << ": " << res.err;
        EXPECT_EQ(lines_in(res.err), 1u) << r.what << ": one line: " << res.err;
        if (r.screen[0] != '\0')
            EXPECT_NE(res.out.find(r.screen), std::string::npos) << r.what << ": " << res.out;
        else
            EXPECT_EQ(res.out, "") << r.what;
        if (r.logged[0] != '\0')
            EXPECT_TRUE(h.wait_log(r.logged, 5000, from)) << r.what;
        else
            EXPECT_EQ(h.log().find("doors socket:", from), std::string::npos) << r.what << ": the host heard of it";
    }
    size_t from = h.mark();
    program_result good = qvxt_door({"--stdio", "--name", "Ann", "--door", "E", "--state", h.state});
    EXPECT_TRUE(good.exited_with(0)) << good.err;
    EXPECT_TRUE(h.wait_log("L0 login: Ann@LOCAL, vouched for by LOCAL", 5000, from)) << "line 0 was left free";
}

/* A caller on its own socket who is turned away is told on that socket,
 * and the BBS goes on with it. */
TEST(DoorsSocket, ACallerOnItsSocketTurnedAwayIsToldThereAndKeptByTheBbs)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({}));
    bbs_stand_in bbs;
    ASSERT_TRUE(bbs.start("--door32", "Ann@Home", 30, {"--state", h.state}));
    tn_client ann;
    ASSERT_TRUE(ann.connect_to(bbs.port));
    EXPECT_TRUE(ann.wait_text("Welcome to the Test BBS, Ann@Home."));
    EXPECT_TRUE(ann.wait_text("\r\n[A name from another system has no '@'.]\r\n"));
    EXPECT_TRUE(ann.wait_text("Back at the BBS."));
    EXPECT_EQ(bbs.door_status(), 1);
    EXPECT_TRUE(bbs.wait_said("qvxt-door: the host turned the caller away: A name from another system has no '@'."));
}

/* Only the host's user, root and the host's group: by the socket's mode,
 * and, were the socket opened to all, by the host itself. The other user
 * runs a copy of qvxt-door it can reach and may pass through the state
 * directory, so that only the rule under test refuses. */
TEST(DoorsSocket, APeerOutsideTheHostsGroupIsRefused)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--door", echo_door_entry()}));
    scratch_dir open_dir;
    const std::string copy = copy_for_every_user(open_dir, build_path("tools/qvxt-door"));
    ASSERT_FALSE(copy.empty()) << "set-up: qvxt-door could not be copied to " << open_dir.path;
    const std::string sock = doors_socket_path(h.state);
    for (const std::string &dir : {h.state.substr(0, h.state.rfind('/')), h.state})
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0) << "set-up: " << dir << ": " << strerror(errno);
    const gid_t host_group = getegid();
    struct row {
        const char *what;
        gid_t gid;
        std::vector<gid_t> groups;
        mode_t socket_mode; /* given by the test; 0: as the host made it */
        int status;
        const char *err;    /* from qvxt-door */
        const char *logged; /* by the host */
    };
    const row rows[] = {
        {"another user, the socket as the host made it", 65534, {}, 0, 1, "permission denied", ""},
        {"another user, the socket opened to every user", 65534, {}, 0666, 1,
         "Only the host's user, root and the host's group may use the doors socket.",
         "doors socket: uid 65534 refused: it is neither the host's user, root, nor of its group"},
        {"a user whose group is the host's", host_group, {}, 0660, 0, "", "login: Nob@LOCAL, vouched for"},
        {"a user with the host's group among its others", 65534, {host_group}, 0660, 0, "",
         "login: Nob@LOCAL, vouched for"},
    };
    for (const row &r : rows) {
        if (r.socket_mode != 0) {
            ASSERT_EQ(chmod(sock.c_str(), r.socket_mode), 0) << "set-up: " << sock << ": " << strerror(errno);
        }
        program_options other;
        other.uid = 65534;
        other.gid = r.gid;
        other.groups = r.groups;
        size_t from = h.mark();
        program_result res = run_program({copy, "--stdio", "--name", "Nob", "--door", "E", "--state", h.state}, other);
        EXPECT_TRUE(h.wait_log(r.status == 0 ? "line free" : "", 5000, from)) << "the next row's Nob may come";
        if (res.unrun.rfind("change of user", 0) == 0) {
            GTEST_SKIP() << "set-up: cannot become another user here (" << res.unrun << ")";
        }
        ASSERT_EQ(res.unrun, "") << "set-up: uid 65534 could not run " << copy;
        EXPECT_TRUE(res.exited_with(r.status)) << r.what << ": " << res.err;
        EXPECT_NE(res.err.find(r.err), std::string::npos) << r.what << ": " << res.err;
        if (r.logged[0] != '\0')
            EXPECT_TRUE(h.wait_log(r.logged, 5000, from)) << r.what;
        else
            EXPECT_EQ(h.log().find("doors socket:", from), std::string::npos) << r.what;
    }
}

/* What the hello must be, from a client that is not qvxt-door: each is
 * turned away with its reason in the log and a refusal to the client. */
TEST(DoorsSocket, HellosTheHostTurnsAway)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({}));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int dgram[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
    struct row {
        std::string packet;
        int pass;
        const char *logged;
    };
    const row rows[] = {
        {"Dhello", -1, "refused: the first packet is no hello"},
        {"Hname=Ann\nsize=80\n", -1, "refused: a bad size: \"80\""},
        {"Hname=Ann\nsocket=1\n", -1, "refused: the caller's socket did not come with the hello"},
        {"Hname=Ann\nsocket=0\n", p[0], "refused: a descriptor came unasked"},
        {"Hname=Ann\nsocket=1\n", p[0], "refused: what came as the caller's socket is no stream socket"},
        {"Hname=Ann\nsocket=1\n", dgram[0], "refused: what came as the caller's socket is no stream socket"},
    };
    for (const row &r : rows) {
        int fd = doors_client(h.state);
        ASSERT_NE(fd, -1);
        size_t from = h.mark();
        ASSERT_EQ(door_send(fd, r.packet, r.pass), 0);
        EXPECT_EQ(answer_of(fd), std::string(1, DOOR_REFUSED) + "qvxt-door did not say who the caller is.")
            << r.logged;
        EXPECT_TRUE(h.wait_log(r.logged, 5000, from));
        close(fd);
    }
    for (int fd : {p[0], p[1], dgram[0], dgram[1]})
        close(fd);
}

/* A connection that says nothing is let go once the time to log in is
 * over. */
TEST(DoorsSocket, AHelloMustComeWithinTheTimeToLogIn)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--login-timeout", "1"}));
    int fd = doors_client(h.state);
    ASSERT_NE(fd, -1);
    long long at = ms_now();
    EXPECT_EQ(answer_of(fd, 5000), std::string(1, DOOR_REFUSED) + "qvxt-door did not say who the caller is.");
    EXPECT_GE(ms_now() - at, 900);
    EXPECT_LT(ms_now() - at, 3000);
    EXPECT_TRUE(h.wait_log("refused: no hello within 1 s"));
    close(fd);
}

/* The tag by default and as given, the screen's size and emulation, and
 * the door the code names, as the host's log tells them. */
TEST(DoorsSocket, TheTagTheScreenAndTheDoorOfAVisit)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--door", echo_door_entry(), "--local-tag", "HOME"}));
    scratch_dir dir;
    ASSERT_TRUE(write_file(dir.file("ascii.sys"), drop_file("1", "COM1", "Cy", "30", "0")));
    struct row {
        std::vector<std::string> args;
        std::string logged;
    };
    const row rows[] = {
        {{"--stdio", "--name", "Ann"}, "login: Ann@HOME, vouched for by HOME (local, 80x24, ansi)"},
        {{"--stdio", "--name", "Bo", "--tag", "FAR"}, "login: Bo@FAR, vouched for by FAR (local, 80x24, ansi)"},
        {{"--stdio", "--name", "Ann", "--size", "132x50"}, "login: Ann@HOME, vouched for by HOME (local, 132x50, ansi)"},
        {{"--door32", dir.file("ascii.sys")}, "login: Cy@HOME, vouched for by HOME (local, 80x24)\n"},
        {{"--door32", dir.file("ascii.sys")}, "from Test BBS 1.0 node 1 (uid 0 pid "},
        {{"--stdio", "--name", "Ann", "--minutes", "5"}, "relayed, 80x24, 300 s given"},
        {{"--stdio", "--name", "Ann", "--door", "E"}, "door E (Echo) started"},
        {{"--door32", dir.file("long.sys")}, "from Test[2J " + std::string(32, 'x') + " node 1 ("},
    };
    /* The BBS's name in the caller's notices: printable, 40 at most. */
    ASSERT_TRUE(write_file(dir.file("long.sys"), "0\r\n0\r\n9600\r\nTest\x1b[2J " + std::string(50, 'x') +
                                                     "\r\n1\r\nEd\r\nEd\r\n100\r\n30\r\n1\r\n1\r\n"));
    for (const row &r : rows) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--state", h.state});
        size_t from = h.mark();
        program_result res = qvxt_door(args);
        EXPECT_TRUE(res.exited_with(0)) << res.err;
        EXPECT_TRUE(h.wait_log(r.logged, 5000, from)) << r.logged;
        EXPECT_TRUE(h.wait_log("line free", 5000, from));
    }

    /* On a terminal: the door the code names, back to the BBS when it
     * ends; a code that names none, the menu, and back after Goodbye. */
    pty_program echo;
    ASSERT_TRUE(echo.start({build_path("tools/qvxt-door"), "--stdio", "--name", "Cat", "--door", "e", "--state", h.state},
                           80, 24));
    ASSERT_TRUE(echo.wait_screen("echo door on line"));
    echo.type("hello\r");
    EXPECT_TRUE(echo.wait_screen("echo: hello"));
    echo.type("exit 0\r");
    int status = echo.wait_exit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    pty_program menu;
    ASSERT_TRUE(menu.start({build_path("tools/qvxt-door"), "--stdio", "--name", "Dee", "--door", "nothing", "--state",
                            h.state},
                           80, 24));
    ASSERT_TRUE(menu.wait_screen("Hello, Dee@HOME."));
    ASSERT_TRUE(menu.wait_screen("Your choice: "));
    menu.type("g");
    status = menu.wait_exit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DoorsSocket, ALocalTagTheRulesRefuseStopsTheStart)
{
    scratch_dir dir;
    program_result bad = run_program({build_path("host/vantord"), "--local-tag", "MY BBS", "--listen", "127.0.0.1:0",
                                      "--state", dir.file("state")});
    EXPECT_TRUE(bad.exited_with(1));
    EXPECT_NE(bad.err.find("bad --local-tag 'MY BBS': a tag is made of the letters A to Z and digits"),
              std::string::npos)
        << bad.err;
}

/* Without --state, qvxt-door finds the running host its user's record
 * names, wherever it runs from; with no record, a qvxt-door of the build
 * finds a host run with the host's own default, ./vantord-state. Each host
 * and qvxt-door here has a runtime directory of the test's own, so that no
 * other test's host is found. */
TEST(DoorsSocket, WithoutAStateDirectoryItFindsTheRunningHostOrTheDefault)
{
    scratch_dir runtime, none, here, elsewhere;
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1), 0);
    vantord_proc h;
    ASSERT_TRUE(h.start({"--state", here.file("vantord-state")}));
    program_options from_elsewhere;
    from_elsewhere.cwd = elsewhere.path;
    program_result res = qvxt_door({"--stdio", "--name", "Ann"}, from_elsewhere);
    EXPECT_TRUE(res.exited_with(0)) << res.err;
    EXPECT_TRUE(h.wait_log("login: Ann@LOCAL, vouched for by LOCAL"));

    program_options no_record;
    no_record.env = {"XDG_RUNTIME_DIR=" + none.path};
    no_record.cwd = here.path;
    size_t from = h.mark();
    res = qvxt_door({"--stdio", "--name", "Bea"}, no_record);
    EXPECT_TRUE(res.exited_with(0)) << res.err;
    EXPECT_TRUE(h.wait_log("login: Bea@LOCAL, vouched for by LOCAL", 5000, from));
    no_record.cwd = elsewhere.path;
    res = qvxt_door({"--stdio", "--name", "Cy"}, no_record);
    EXPECT_TRUE(res.exited_with(1));
    EXPECT_NE(res.err.find("no host is running with the doors socket ./vantord-state/doors.sock"), std::string::npos)
        << res.err;
}

/* One name is on one line at a time, and a caller with no line free is
 * told so. */
TEST(DoorsSocket, TheSameNameTwiceAndAFullHostAreTurnedAway)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--door", echo_door_entry(), "--lines", "1"}));
    pty_program first;
    ASSERT_TRUE(first.start({build_path("tools/qvxt-door"), "--stdio", "--name", "Ann", "--door", "E", "--state", h.state},
                            80, 24));
    ASSERT_TRUE(first.wait_screen("echo door on line 0"));
    program_result second = qvxt_door({"--stdio", "--name", "ann", "--state", h.state});
    EXPECT_TRUE(second.exited_with(1));
    EXPECT_NE(second.out.find("[That name is here already, on line 0.]"), std::string::npos) << second.out;
    program_result third = qvxt_door({"--stdio", "--name", "Bea", "--state", h.state});
    EXPECT_TRUE(third.exited_with(1));
    EXPECT_NE(third.out.find("[All lines are busy; please try again later.]"), std::string::npos) << third.out;
    EXPECT_TRUE(h.wait_log("refused: all lines are busy"));
}

TEST(DoorsSocket, UsageErrors)
{
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--stdio"},
        {"--door32", "DOOR32.SYS", "--stdio", "--name", "Ann"},
        {"--door32", "DOOR32.SYS", "--name", "Ann"},
        {"--door32", "DOOR32.SYS", "--minutes", "5"},
        {"--stdio", "--name", "Ann", "--minutes", "0"},
        {"--stdio", "--name", "Ann", "--minutes", "1441"},
        {"--stdio", "--name", "Ann", "--size", "80x0"},
        {"--stdio", "--name", "Ann", "--size", "wide"},
        {"--stdio", "--name", "Ann", "extra"},
        {"--stdio", "--name", "Ann", "--colour"},
    };
    const char *const told[] = {"give one of --door32 FILE and --stdio",
                                "--stdio takes --name NAME",
                                "give one of --door32 FILE and --stdio",
                                "--name and --minutes go with --stdio",
                                "--name and --minutes go with --stdio",
                                "--minutes takes a number from 1 to 1440",
                                "--minutes takes a number from 1 to 1440",
                                "--size takes COLSxROWS, each from 1 to 65535",
                                "--size takes COLSxROWS",
                                "unexpected argument extra",
                                "unknown option --colour"};
    for (size_t i = 0; i < rows.size(); i++) {
        program_result res = qvxt_door(rows[i]);
        EXPECT_TRUE(res.exited_with(1)) << told[i];
        EXPECT_EQ(res.err.rfind(std::string("qvxt-door: ") + told[i], 0), 0u) << res.err;
        EXPECT_NE(res.err.find("usage: qvxt-door --door32 FILE"), std::string::npos);
    }
}

/* A caller's socket with no room: the line for the caller waits a second
 * for it, no longer, and qvxt-door is done. With room, the line is there. */
TEST(DoorsSocket, ALineForTheCallerWaitsASecondForRoomOnItsSocket)
{
    scratch_dir dir;
    ASSERT_TRUE(write_file(dir.file("DOOR32.SYS"), drop_file("2", "0", "Ann")));
    for (bool full : {false, true}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        if (full) {
            std::string block(65536, 'x');
            while (::send(sv[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
            }
        }
        program_options on_socket;
        on_socket.stdin_fd = sv[0];
        long long at = ms_now();
        program_result res = qvxt_door({"--door32", dir.file("DOOR32.SYS"), "--state", dir.file("none")}, on_socket);
        long long took = ms_now() - at;
        EXPECT_TRUE(res.exited_with(1)) << res.err;
        EXPECT_NE(res.err.find("no host is running"), std::string::npos) << res.err;
        if (full) {
            EXPECT_GE(took, 900);
            EXPECT_LT(took, 3000);
        } else {
            char buf[256];
            ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
                      "\r\n[The game is not running just now; please try again later.]\r\n");
        }
        close(sv[0]);
        close(sv[1]);
    }
}

/* A listener of the test's own at a state directory's doors socket; it
 * takes connections and answers none. run_as, when nonzero, is the user
 * it listens as. */
static pid_t silent_listener(const std::string &state, uid_t run_as)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = start_child([&] {
        if (run_as != 0 && (setgid(run_as) != 0 || setuid(run_as) != 0))
            _exit(3);
        std::string path = doors_socket_path(state);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            _exit(4);
        ssize_t n = write(ready[1], "r", 1);
        (void)n;
        std::vector<int> held;
        for (int c; (c = accept(fd, nullptr, nullptr)) != -1;)
            held.push_back(c);
        _exit(0);
    });
    close(ready[1]);
    char r;
    bool up = read(ready[0], &r, 1) == 1;
    close(ready[0]);
    if (!up && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

/* qvxt-door gives the host ANSWER_MS (10 s) to answer, and hands the
 * caller to no one but the state directory's owner or root. */
TEST(DoorsSocket, QvxtDoorWaitsTenSecondsForAnAnswerAndTrustsOnlyTheHost)
{
    scratch_dir state;
    pid_t mute = silent_listener(state.path, 0);
    ASSERT_GT(mute, 0);
    long long at = ms_now();
    program_result res = qvxt_door({"--stdio", "--name", "Ann", "--state", state.path});
    long long took = ms_now() - at;
    kill(mute, SIGKILL);
    waitpid(mute, nullptr, 0);
    EXPECT_TRUE(res.exited_with(1));
    EXPECT_NE(res.err.find("the host did not answer within 10 s"), std::string::npos) << res.err;
    EXPECT_NE(res.out.find("[The game did not answer; please try again later.]"), std::string::npos) << res.out;
    EXPECT_GE(took, 9500);
    EXPECT_LT(took, 15000);

    /* A socket another user put in a state directory that is not its own:
     * while the directory was open to all, and after it was closed again. */
    scratch_dir open_state;
    ASSERT_EQ(chmod(open_state.path.c_str(), 0777), 0);
    pid_t squatter = silent_listener(open_state.path, 65534);
    if (squatter <= 0) {
        GTEST_SKIP() << "set-up: cannot listen as another user here";
    }
    res = qvxt_door({"--stdio", "--name", "Ann", "--state", open_state.path});
    EXPECT_TRUE(res.exited_with(1));
    EXPECT_NE(res.err.find("the state directory " + open_state.path + " may be written by others"), std::string::npos)
        << res.err;
    ASSERT_EQ(chmod(open_state.path.c_str(), 0755), 0);
    res = qvxt_door({"--stdio", "--name", "Ann", "--state", open_state.path});
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    EXPECT_TRUE(res.exited_with(1));
    EXPECT_NE(res.err.find("is held by uid 65534, which is neither root nor the owner of " + open_state.path),
              std::string::npos)
        << res.err;
}
