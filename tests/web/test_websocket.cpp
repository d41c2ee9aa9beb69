/*
 * test_websocket.cpp - the web transport's rules, met by WebSocket clients
 * of the tests' own: who may open a WebSocket, what a message may be, the
 * per-address cap, the page's headers, and the gateway's end.
 */
#include "web_run.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/* The largest message a browser may send. */
static const size_t WEB_LIMIT = 64 * 1024;

// Each test starts a host of its own with the web transport on a free loopback port, then meets it
// with raw sockets or ready-made clients and checks what is taken, refused or closed. port is 0
// until a start has filled it in, so the start comes before any connection. Two tests go round
// start(): one needs a host with a single line, the other needs hosts that fail to start. Refusals
// are read from the handshake, the close code, the text the caller gets or the host's log.
class WebSocket : public ::testing::Test {
  protected:
    // ASSERT_GT works only in a function that returns void, so the port goes into the member
    // instead of being returned.
    void start(const std::vector<std::string> &more = {})
    {
        port = start_web_bbs(v, d, 8, more);
        ASSERT_GT(port, 0) << v.log();
    }
    /* Whether c is still served: the menu answers P with the paging state. */
    static bool answers(tn_client &c)
    {
        // c must be logged in and at the menu. Waiting for the prompt as well leaves it there,
        // ready for the next call.
        c.send("p\r\n");
        return c.wait_text("Paging (now ") && c.wait_text("Your choice: ");
    }
    // Declared before v and so destroyed after it: the data directory outlives the host that runs
    // on it.
    game_dir d;
    game_host v;
    int port = 0;
};

TEST_F(WebSocket, TheHandshakeIsTakenOnlyFromThePagesOwnOriginOnItsPath)
{
    start();
    // Each refused case departs from the first one in its origin or in its path, not in both, so a
    // failure tells which check let it through.
    struct {
        const char *what;
        std::string origin, path;
        bool taken;
    } cases[] = {
        {"the page's own origin", page_origin(port), "/ws", true},
        {"a foreign site", "http://evil.example", "/ws", false},
        {"no origin at all", "", "/ws", false},
        {"the telnet port's origin", page_origin(v.port), "/ws", false},
        {"https for an http page", "https://127.0.0.1:" + std::to_string(port), "/ws", false},
        {"the own origin on another path", page_origin(port), "/", false},
    };
    for (const auto &c : cases) {
        std::string response;
        int fd = ws_open(port, c.origin, &response, c.path);
        // EXPECT, not ASSERT, so that one wrong answer does not hide the cases after it.
        EXPECT_EQ(fd != -1, c.taken) << c.what << "\n" << response;
        if (fd != -1)
            close(fd);
    }
    EXPECT_TRUE(v.wait_log("origin 'http://evil.example' is not allowed")) << v.log();
}

TEST_F(WebSocket, AnOriginListReplacesThePagesOwnOrigin)
{
    // The https origin has to be taken although this host serves plain HTTP: with a list given,
    // the list decides, not the scheme and port the page came on.
    start({"--web-origin", "https://bbs.example.org", "--web-origin", "http://play.example.org:8080"});
    for (const char *allowed : {"https://bbs.example.org", "http://play.example.org:8080"}) {
        std::string response;
        int fd = ws_open(port, allowed, &response);
        EXPECT_NE(fd, -1) << allowed << "\n" << response;
        if (fd != -1)
            close(fd);
    }
    std::string response;
    // The same origin is taken by default; here the list leaves it out.
    EXPECT_EQ(ws_open(port, page_origin(port), &response), -1) << response;
}

TEST_F(WebSocket, ABadMessageClosesOnlyItsOwnConnection)
{
    start();
    // Two bystanders, one on each transport, log in first and stay connected through all the
    // cases.
    tn_client web, tel;
    ASSERT_TRUE(ws_connect(web, port));
    ASSERT_TRUE(login(web, "Web Keeper"));
    ASSERT_TRUE(tel.connect_to(v.port));
    ASSERT_TRUE(login(tel, "Tel Keeper"));

    // The limit is 65536 bytes. One half of 40000 fits, but two make 80000, so the host must count
    // the joined message and not each frame.
    const std::string big(70000, 'a'), half(40000, 'b'), limit(WEB_LIMIT, 'c'), over(WEB_LIMIT + 1, 'd');
    /* status: the close code the host must send, or -1 for none. */
    struct {
        const char *what;
        // Given with its length where the payload holds zero bytes: the size message is 5 bytes
        // long, and a plain literal would end at its first zero.
        std::string frames;
        int status;
    } cases[] = {
        {"a text frame of 64 KiB exactly", ws_frame(WS_TEXT, limit), -1},
        {"a text frame one byte above 64 KiB", ws_frame(WS_TEXT, over), 1009},
        {"a text frame above 64 KiB", ws_frame(WS_TEXT, big), 1009},
        {"a binary frame above 64 KiB", ws_frame(WS_BINARY, big), 1009},
        {"two fragments that add up to more than 64 KiB", ws_frame(WS_TEXT, half, false) + ws_frame(0, half), 1009},
        {"text that is not UTF-8", ws_frame(WS_TEXT, "\xff\xfb\x1f"), 1007},
        {"a binary message of no known kind", ws_frame(WS_BINARY, std::string("\x07hello")), 1008},
        {"a size of zero columns", ws_frame(WS_BINARY, std::string("\x01\x00\x00\x00\x18", 5)), 1008},
    };
    for (const auto &c : cases) {
        std::string response;
        int fd = ws_open(port, page_origin(port), &response);
        ASSERT_NE(fd, -1) << response;
        // MSG_NOSIGNAL turns a connection closed early into a failed assertion instead of a
        // SIGPIPE that ends the whole test program.
        ASSERT_EQ(::send(fd, c.frames.data(), c.frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.frames.size()));
        // That no close comes can only be shown by waiting, so this case gets a short 1.5 seconds;
        // an expected close may take up to 5.
        EXPECT_EQ(ws_wait_close(fd, c.status == -1 ? 1500 : 5000), c.status) << c.what;
        close(fd);
        EXPECT_TRUE(answers(web)) << "the other web caller, after " << c.what;
        EXPECT_TRUE(answers(tel)) << "the telnet caller, after " << c.what;
    }
}

TEST_F(WebSocket, EachKeyInATextFrameOfItsOwnIsTypingAndALoneCrEndsTheLine)
{
    start();
    std::string response;
    int fd = ws_open(port, page_origin(port), &response);
    ASSERT_NE(fd, -1) << response;
    // The reader and text live outside the lambda, so a frame cut in two by recv, and text already
    // seen, carry over from one call to the next.
    ws_reader r;
    std::string text;
    /* The host's bytes come in binary frames; their payloads are the text. */
    auto shows = [&](const std::string &needle) {
        return eventually(
            [&] {
                struct pollfd pf = {fd, POLLIN, 0};
                char buf[4096];
                // recv is called only when poll reports something, so a silent host cannot block
                // the loop past its deadline.
                ssize_t n = poll(&pf, 1, 20) == 1 ? recv(fd, buf, sizeof buf, 0) : 0;
                if (n > 0)
                    r.feed(buf, static_cast<size_t>(n));
                int op;
                std::string payload;
                // One recv can bring several frames, so all the complete ones are taken before
                // text is searched.
                while (r.next(&op, &payload))
                    if (op == WS_BINARY)
                        text += payload;
                return text.find(needle) != std::string::npos;
            },
            10000);
    };
    ASSERT_TRUE(shows("User name: ")) << text;
    // Four frames go out: N, E, W and CR. No LF follows, so the next prompt comes only if the CR
    // alone ends the line. The std::string keeps the literal's closing zero out of the loop.
    for (char key : std::string("NEW\r")) {
        std::string f = ws_frame(WS_TEXT, std::string(1, key));
        ASSERT_EQ(::send(fd, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
    }
    EXPECT_TRUE(shows("Choose a user name")) << text;
    close(fd);
}

TEST_F(WebSocket, ThePerAddressCapCountsBrowsersWithTelnetCallers)
{
    start({"--max-per-ip", "2"});
    tn_client web, tel, third;
    ASSERT_TRUE(ws_connect(web, port));
    // Each caller is seen at its prompt before the next one connects, so it is clear which of them
    // comes third.
    ASSERT_TRUE(web.wait_text("User name: ", 10000));
    ASSERT_TRUE(tel.connect_to(v.port));
    ASSERT_TRUE(tel.wait_text("User name: ", 10000));
    // The WebSocket itself still opens; the refusal arrives as text inside it, followed by the
    // close.
    ASSERT_TRUE(ws_connect(third, port));
    EXPECT_TRUE(third.wait_text("too many connections from your address", 10000)) << third.text;
    EXPECT_TRUE(third.wait_closed(10000));
    EXPECT_TRUE(v.wait_log("2 connections from 127.0.0.1 already")) << v.log();
}

TEST_F(WebSocket, ThePerAddressCapCountsEachBrowsersOwnAddress)
{
    start({"--max-per-ip", "1"});
    tn_client tel, web, again;
    ASSERT_TRUE(tel.connect_to(v.port));
    ASSERT_TRUE(tel.wait_text("User name: ", 10000));
    /* Another address has a place of its own, through the gateway too. */
    ASSERT_TRUE(ws_connect(web, port, "127.0.0.2"));
    EXPECT_TRUE(web.wait_text("User name: ", 10000)) << web.text;
    ASSERT_TRUE(ws_connect(again, port, "127.0.0.2"));
    EXPECT_TRUE(again.wait_text("too many connections from your address", 10000)) << again.text;
    EXPECT_TRUE(v.wait_log("1 connections from 127.0.0.2 already")) << v.log();
}

TEST_F(WebSocket, EveryBrowserTurnedAwayReadsWhyBeforeTheClose)
{
    // start() would give eight lines; here one caller must be enough to fill the host.
    port = start_web_bbs(v, d, 1);
    ASSERT_GT(port, 0) << v.log();
    /* The one line is held by a caller who has logged in. */
    tn_client holder;
    ASSERT_TRUE(holder.connect_to(v.port));
    ASSERT_TRUE(login(holder, "Line Holder"));
    /* The host writes its refusal and closes at once; the text must still
     * reach each browser, however the two race through the gateway. */
    for (int i = 0; i < 20; i++) {
        // A race may go wrong only now and then, hence twenty rounds, each with a new client and
        // each ended by its close.
        tn_client turned;
        ASSERT_TRUE(ws_connect(turned, port));
        EXPECT_TRUE(turned.wait_text("All lines are busy", 10000)) << "caller " << i << ": " << turned.text;
        EXPECT_TRUE(turned.wait_closed(10000));
    }
}

TEST_F(WebSocket, ThePageComesWithItsPolicyAndNothingElseIsServed)
{
    start();
    std::string page = http_get(port, "/");
    // The status starts at index 9, after "HTTP/1.1 ".
    EXPECT_EQ(page.compare(9, 6, "200 OK"), 0) << page;
    // The policy is checked in pieces because its connect-src part holds the port, known only at
    // run time.
    for (const std::string &want :
         {std::string("content-security-policy: default-src 'none'; script-src 'self'; "
                      "style-src 'self' 'unsafe-inline';"),
          std::string("connect-src 'self' ws://127.0.0.1:") + std::to_string(port) + ";",
          std::string("x-content-type-options: nosniff"), std::string("<script src=\"xterm.js\"></script>")})
        EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;

    // The 404 rows show that only set names are served: page.js has an answer at /page.js, but
    // none by a path with ".." in it.
    struct {
        const char *path;
        const char *status;
    } cases[] = {
        {"/xterm.js", "200"},       {"/addon-fit.js", "200"},
        {"/page.js", "200"},        {"/xterm.css", "200"},
        {"/page.css", "200"},       {"/package.json", "404"},
        {"/../web/page.js", "404"}, {"/node_modules/@xterm/xterm/lib/xterm.js", "404"},
    };
    for (const auto &c : cases) {
        std::string answer = http_get(port, c.path);
        EXPECT_EQ(answer.compare(9, 3, c.status), 0) << c.path << "\n" << answer.substr(0, 200);
    }
}

TEST_F(WebSocket, AtShutdownWebCallersGetTheirLastTextAndTheGatewayEnds)
{
    start();
    // Taken while the host runs: once it has ended, the gateway would no longer have it as its
    // parent.
    std::vector<proc_entry> under = processes_under(v.pid);
    pid_t gateway = -1;
    for (const proc_entry &p : under)
        if (p.ppid == v.pid && p.comm == "vantord")
            gateway = p.pid;
    // Without a gateway the test must end here, as kill() below would take -1 for every process it
    // may signal.
    ASSERT_GT(gateway, 0) << "no gateway process under vantord";
    tn_client web;
    ASSERT_TRUE(ws_connect(web, port));
    ASSERT_TRUE(login(web, "Web Leaver"));
    EXPECT_NE(v.stop(), -1);
    EXPECT_TRUE(web.wait_text("The BBS is shutting down.", 10000)) << web.text;
    EXPECT_TRUE(web.wait_closed(10000));
    // Signal 0 sends nothing and only asks whether the process is there; the gateway may end a
    // little after the host.
    EXPECT_TRUE(eventually([&] { return kill(gateway, 0) != 0; }, 10000)) << "the gateway outlived vantord";
}

TEST_F(WebSocket, AWebSetupThatCannotWorkStopsTheStartWithTheReason)
{
    // start_web_bbs would check this, but it is not used here, since these starts have to fail.
    ASSERT_TRUE(d.ok);
    scratch_dir dir;
    // The file can be read but holds no certificate, so the second case gets past the check of the
    // options and fails in the web server's own start.
    write_file(dir.file("junk.pem"), "not a certificate\n");
    /* A port some other program holds. */
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    // sin_port stays 0, so the kernel picks a free port, which getsockname then reads back.
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(busy, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    getsockname(busy, reinterpret_cast<struct sockaddr *>(&sa), &len);
    int taken = ntohs(sa.sin_port);
    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--web", "127.0.0.1:0", "--web-cert", dir.file("junk.pem")}, "--web-cert and --web-key go together"},
        {{"--web", "127.0.0.1:0", "--web-cert", dir.file("junk.pem"), "--web-key", dir.file("junk.pem")},
         "the web server did not start"},
        {{"--web", "127.0.0.1:" + std::to_string(taken)}, "web: cannot listen on 127.0.0.1:"},
    };
    for (const auto &c : cases) {
        vantord_proc p;
        std::vector<std::string> args{"--data", d.path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_FALSE(p.start(args)) << c.says;
        EXPECT_NE(p.log().find(c.says), std::string::npos) << p.log();
    }
    // Held until now because the last case needs the port to be in use.
    close(busy);
}
