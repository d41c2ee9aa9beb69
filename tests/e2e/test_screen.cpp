/* The game on a real terminal: tmux runs telnet, and the screen shows the
 * question with its header and mask, then a clue, as a player sees them.
 *
 * The terminal's telnet connects to a relay in the test. The relay logs in
 * to vantord with the host's login helper, so this test does not depend on
 * the login dialogue, then passes the bytes both ways: all that vantord sends
 * after the login (telnet commands taken out, its own ECHO and SGA offered
 * instead) and every key typed into the terminal. */
#include "e2e_run.h"

#include "program.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

static const unsigned char IAC = 255, WILL = 251;
static const unsigned char OPT_ECHO = 1, OPT_SGA = 3;

/* A terminal caller's connection: vantord on one side through a logged-in
 * tn_client, the terminal's telnet on the other. */
class relay {
public:
    ~relay()
    {
        stop = true;
        if (pump.joinable())
            pump.join();
        for (int fd : {listen_fd, term_fd})
            if (fd != -1)
                close(fd);
    }
    /* Listen on a free loopback port. */
    bool listen_on()
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(listen_fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(listen_fd, 1) != 0 ||
            getsockname(listen_fd, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0)
            return false;
        port = ntohs(sa.sin_port);
        return true;
    }
    /* Take the terminal's connection and pass bytes from now on, starting
     * with what the caller up has received so far. */
    bool run(tn_client &up, int timeout_ms)
    {
        struct pollfd pf = {listen_fd, POLLIN, 0};
        if (poll(&pf, 1, timeout_ms) != 1 || (term_fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) == -1)
            return false;
        const unsigned char offer[] = {IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA};
        to_term(reinterpret_cast<const char *>(offer), sizeof offer);
        pump = std::thread([this, &up] { pass(up); });
        return true;
    }
    int port = 0;

private:
    void to_term(const char *p, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::send(term_fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    void pass(tn_client &up)
    {
        size_t sent = 0;
        while (!stop && !up.closed) {
            struct pollfd pf[2] = {{up.fd, POLLIN, 0}, {term_fd, POLLIN, 0}};
            if (poll(pf, 2, 20) < 0)
                return;
            if (pf[0].revents != 0)
                up.pump(0);
            std::string out;
            for (; sent < up.text.size(); sent++) {
                out += up.text[sent];
                if (static_cast<unsigned char>(up.text[sent]) == IAC)
                    out += static_cast<char>(IAC);
            }
            to_term(out.data(), out.size());
            if (pf[1].revents != 0) {
                char b[1024];
                ssize_t n = recv(term_fd, b, sizeof b, 0);
                if (n <= 0)
                    return;
                std::string keys;
                from_term.feed(b, static_cast<size_t>(n), &keys);
                up.send(keys);
            }
        }
    }
    int listen_fd = -1, term_fd = -1;
    telnet_decoder from_term; /* the terminal's keys, its telnet commands dropped */
    std::atomic<bool> stop{false};
    std::thread pump;
};

/* A tmux server of the test's own, with one 80x24 window. */
class terminal {
public:
    explicit terminal(const std::string &socket) : sock(socket) {}
    ~terminal() { tmux({"kill-server"}); }
    bool start(const std::string &command) { return tmux({"new-session", "-d", "-x", "80", "-y", "24", command}).ok; }
    /* Type text, then Enter. */
    void type(const std::string &text)
    {
        tmux({"send-keys", "-l", text});
        tmux({"send-keys", "Enter"});
    }
    std::string screen() { return tmux({"capture-pane", "-p"}).out; }
    /* Wait until the screen holds every needle; returns the last screen. */
    bool wait_screen(const std::vector<std::string> &needles, std::string *shown, int timeout_ms = 10000)
    {
        return eventually(
            [&] {
                *shown = screen();
                for (const std::string &n : needles)
                    if (shown->find(n) == std::string::npos)
                        return false;
                return true;
            },
            timeout_ms);
    }

private:
    struct result {
        bool ok;
        std::string out;
    };
    /* Run tmux with args and read what it prints. No descriptor of ours but
     * its output reaches it, and a server it starts is not waited for. */
    result tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"tmux", "-S", sock});
        program_result r = run_program(args);
        return {r.exited_with(0), r.out};
    }
    std::string sock;
};

/* The rows of a screen. */
static std::vector<std::string> rows_of(const std::string &screen)
{
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string row; std::getline(in, row);)
        rows.push_back(row);
    return rows;
}

/* The row index of the last row that begins with head, or -1. */
static int last_row(const std::vector<std::string> &rows, const std::string &head)
{
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; i--)
        if (rows[static_cast<size_t>(i)].compare(0, head.size(), head) == 0)
            return i;
    return -1;
}

/* Whether a clue's mask fits the answer: the question's mask with at most
 * one more character shown, never the last one. */
static bool clue_fits(const std::string &clue, const std::string &answer)
{
    std::string mask = mask_of(answer);
    if (clue.size() != mask.size() || clue.back() != mask.back())
        return false;
    int shown = 0;
    for (size_t k = 0; k < clue.size(); k++) {
        if (clue[k] == mask[k])
            continue;
        if (clue[k] != toupper(static_cast<unsigned char>(answer[k])))
            return false;
        shown++;
    }
    return shown <= 1;
}

class Screen : public game_test {
};

TEST_F(Screen, TheQuestionItsMaskAndAClueShowOnARealTerminal)
{
    ASSERT_TRUE(start());
    tn_client dana, ann;
    ASSERT_TRUE(call_in(dana, v.port, "Dana Player"));
    relay r;
    ASSERT_TRUE(r.listen_on());
    terminal term(d.file("tmux.sock"));
    ASSERT_TRUE(term.start("telnet localhost " + std::to_string(r.port)));
    ASSERT_TRUE(r.run(dana, 10000));

    std::string screen;
    ASSERT_TRUE(term.wait_screen({"Your choice:"}, &screen)) << screen;
    term.type("t");
    ASSERT_TRUE(term.wait_screen({"You are in TRIVIA all by yourself."}, &screen, 15000)) << screen;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(term.wait_screen({"Ann Player just materialized."}, &screen)) << screen;

    /* The question: its header, the question and the mask of its answer. */
    ASSERT_TRUE(term.wait_screen({"NEXT QUESTION :"}, &screen, 10000)) << screen;
    std::vector<std::string> rows = rows_of(screen);
    int head = last_row(rows, "NEXT QUESTION :");
    ASSERT_GE(head, 0);
    ASSERT_LT(head + 2, static_cast<int>(rows.size())) << screen;
    std::string question = rows[static_cast<size_t>(head) + 1];
    const char *answer = answer_of(question);
    ASSERT_NE(answer, nullptr) << screen;
    EXPECT_EQ(rows[static_cast<size_t>(head) + 2], mask_of(answer)) << screen;

    /* Talk in the room, then the first clue 15 s after the question. */
    ann.send("Any idea, Dana?\r\n");
    ASSERT_TRUE(term.wait_screen({"Ann Player says : Any idea, Dana?"}, &screen)) << screen;
    term.type("not yet");
    ASSERT_TRUE(term.wait_screen({"Message Sent.", "CLUE #1"}, &screen, 20000)) << screen;
    term.type(answer);
    ASSERT_TRUE(term.wait_screen({"YOU GOT IT!  1 POINTS ADDED TO YOUR SCORE!"}, &screen)) << screen;
    rows = rows_of(screen);
    int clue = last_row(rows, "CLUE #1");
    ASSERT_GE(clue, 0);
    ASSERT_LT(clue + 2, static_cast<int>(rows.size())) << screen;
    EXPECT_EQ(rows[static_cast<size_t>(clue) + 1], question) << screen;
    EXPECT_TRUE(clue_fits(rows[static_cast<size_t>(clue) + 2], answer)) << answer << "\n" << screen;
    EXPECT_GT(clue, last_row(rows, "NEXT QUESTION :")) << screen;
    EXPECT_TRUE(ann.wait_text("Dana Player GOT IT RIGHT FOR 1 POINTS."));

    /* The screen as the README shows it, kept in the build tree. */
    std::ofstream(build_path("game-screen.txt")) << screen;

    term.type("quit");
    ASSERT_TRUE(term.wait_screen({"Your choice:"}, &screen)) << screen;
    ann.send("quit\r\n");
    EXPECT_TRUE(ann.wait_text("Your choice: "));
    expect_settled(v);
}
