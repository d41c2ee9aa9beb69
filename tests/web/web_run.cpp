/*
 * web_run.cpp - fixtures for web callers.
 */
#include "web_run.h"

#include "tcp_connect.h"

#include <cstdlib>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a host with its web transport on and drives it over plain HTTP or through the browser
// script. The host picks its own port, which is read back from its log and handed to all the other
// helpers. An HTTP answer travels as one string, head and body, and is taken apart only when a
// caller wants the code or the body. A browser is either run to its end or spawned, and a spawned
// one must be handed to finish_program, which reaps it and closes its output. Failures come back
// as 0, -1 or an empty string, so callers have to check.
int web_port_of(vantord_proc &v)
{
    // Starts at "://" so that it fits both http and https.
    static const char mark[] = "://127.0.0.1:";
    if (!v.wait_log("web callers at http"))
        return 0;
    // The search starts at the web callers' message, so an address logged earlier is not mistaken
    // for it.
    size_t at = v.log().find(mark, v.log().find("web callers at http"));
    return atoi(v.log().c_str() + at + sizeof mark - 1);
}

int start_web_bbs(vantord_proc &v, const game_dir &d, int lines, const std::vector<std::string> &more)
{
    std::vector<std::string> args{"--lines", std::to_string(lines), "--data", d.path, "--web", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    // A data directory that could not be set up gives 0 before any host is started.
    if (!d.ok || !v.start(args))
        return 0;
    return web_port_of(v);
}

program_result make_test_cert(const scratch_dir &dir)
{
    program_options quiet;
    quiet.merge_err = true;
    // -nodes leaves the key without a passphrase, so the host can load it unattended.
    return run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")},
                       quiet);
}

std::vector<std::string> test_cert_options(const scratch_dir &dir)
{
    return {"--web-cert", dir.file("cert.pem"), "--web-key", dir.file("key.pem")};
}

std::string http_get(int port, const std::string &path)
{
    // An HTTP/1.0 request keeps chunked encoding out of the answer, so the body can be used as it
    // comes.
    return http_request(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

std::string http_request(int port, const std::string &req, const std::string &source)
{
    int fd = tcp_connect(port, source);
    std::string answer;
    if (fd == -1)
        return answer;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        // Five seconds for the whole answer; what has come by then is returned, even if cut short.
        long long end = ms_now() + 5000;
        while (ms_now() < end) {
            struct pollfd pf = {fd, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0)
                continue;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
            /* The server may keep the connection for another request:
             * the answer ends where its length says. */
            size_t head = answer.find("\r\n\r\n");
            size_t length = answer.find("content-length: ");
            // The length counts only if it stands before the blank line, not in the body. With the
            // blank line at 100 and "content-length: 20", the answer is whole at 124 bytes; 16 is
            // the length of the header's name with colon and space.
            if (head != std::string::npos && length != std::string::npos && length < head &&
                answer.size() >= head + 4 + strtoul(answer.c_str() + length + 16, nullptr, 10))
                break;
        }
    }
    close(fd);
    return answer;
}

int http_code(const std::string &answer)
{
    return answer.compare(0, 5, "HTTP/") == 0 && answer.find(' ') != std::string::npos
               ? atoi(answer.c_str() + answer.find(' ') + 1)
               : 0;
}

std::string http_body(const std::string &answer)
{
    size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? "" : answer.substr(head + 4);
}

std::string http_wait(int port, const std::string &path, const std::function<bool(const std::string &)> &check,
                      int timeout_ms)
{
    // Keeps the latest 200 body even when check refused it, and that is what comes back at the
    // deadline.
    std::string body;
    long long end = ms_now() + timeout_ms;
    for (;;) {
        std::string answer = http_get(port, path);
        if (http_code(answer) == 200) {
            body = http_body(answer);
            if (check(body))
                return body;
        }
        // Looked at after the request, so even a timeout of 0 makes one try.
        if (ms_now() >= end)
            return body;
        usleep(250 * 1000);
    }
}

static std::vector<std::string> browser_argv(int port, const std::string &shot, const std::vector<std::string> &steps,
                                             bool tls = false, const std::string &path = "/")
{
    // The script takes the URL, the screenshot's path and then the steps, in this order.
    std::vector<std::string> argv{"/usr/bin/python3", source_path("tests/web/browser.py"),
                                  (tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + path,
                                  shot};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
}

program_result run_browser(int port, const std::string &shot, const std::vector<std::string> &steps, bool tls,
                           const std::string &path)
{
    program_options o;
    o.merge_err = true;
    o.timeout_ms = 150000;
    return run_program(browser_argv(port, shot, steps, tls, path), o);
}

pid_t spawn_browser(int port, const std::string &shot, const std::vector<std::string> &steps, int *out)
{
    return spawn_program(browser_argv(port, shot, steps), out);
}

int finish_program(pid_t pid, int out, std::string *text, int timeout_ms)
{
    // A failed start ends here: kill() and waitpid() take such numbers for groups of processes.
    if (pid <= 0)
        return -1;
    long long end = ms_now() + timeout_ms;
    int status = -1;
    for (;;) {
        char buf[4096];
        ssize_t n;
        // Output is read before asking whether the program has ended, since one stuck on a full
        // pipe would never end.
        while ((n = read(out, buf, sizeof buf)) > 0)
            text->append(buf, static_cast<size_t>(n));
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (ms_now() >= end) {
            kill(pid, SIGKILL);
            // Reaps the killed program, so that no zombie is left.
            waitpid(pid, nullptr, 0);
            status = -1;
            break;
        }
        struct pollfd pf = {out, POLLIN, 0};
        poll(&pf, 1, 100);
    }
    char buf[4096];
    ssize_t n;
    // Fetches what the program wrote between the last read and its end.
    while ((n = read(out, buf, sizeof buf)) > 0)
        text->append(buf, static_cast<size_t>(n));
    close(out);
    // This is the raw status from waitpid, not the exit code: an exit with 1 gives 256 on Linux.
    return status;
}

std::vector<std::string> register_and_play(const std::string &name)
{
    // Each text is typed only after its prompt has shown, so no answer lands in the wrong
    // question; the password is asked for twice.
    return {"wait:User name: ",
            "type:NEW",
            "wait:Choose a user name",
            "type:" + name,
            "wait:Choose a password",
            "type:" + std::string(TEST_PASSWORD),
            "wait:again: ",
            "type:" + std::string(TEST_PASSWORD),
            "wait:Your choice: ",
            "type:t",
            "wait:Your current score is"};
}

std::string artifact(const std::string &name) { return build_path("tests/web/" + name + ".png"); }
