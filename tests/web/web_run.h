/*
 * web_run.h - fixtures for web callers: vantord with the web transport on
 * a free port, its page fetched over plain HTTP, and the browser script
 * (browser.py) run in headless Chromium.
 */
#ifndef TESTS_WEB_RUN_H
#define TESTS_WEB_RUN_H

#include "e2e_run.h"
#include "program.h"
#include "ws_client.h"

#include <functional>
#include <string>
#include <vector>

/* The port vantord's log names for web callers, or 0. */
int web_port_of(vantord_proc &v);

/* vantord with the trivia door and --web on a free loopback port, with
 * more options when given. Returns the web port, or 0. */
int start_web_bbs(vantord_proc &v, const game_dir &d, int lines, const std::vector<std::string> &more = {});

/* A self-signed certificate for 127.0.0.1 and its key, made by openssl in
 * dir as cert.pem and key.pem; what openssl said goes into a failure
 * message. */
program_result make_test_cert(const scratch_dir &dir);
/* The options that give the web page the certificate and key in dir. */
std::vector<std::string> test_cert_options(const scratch_dir &dir);

/* A plain HTTP/1.0 GET of path from 127.0.0.1:port: the whole answer, head
 * and body, as the server sent it. */
std::string http_get(int port, const std::string &path);
/* The same for a request of the test's own, from the loopback address
 * source when given. */
std::string http_request(int port, const std::string &request, const std::string &source = "");

/* The status code of an HTTP answer as http_get gives it (0 for none),
 * and its body. */
int http_code(const std::string &answer);
std::string http_body(const std::string &answer);

/* GET path until check(body) holds for a 200 answer, for up to timeout_ms
 * (the host publishes its board every few seconds). Returns the last body
 * of a 200, empty when none came. */
std::string http_wait(int port, const std::string &path, const std::function<bool(const std::string &)> &check,
                      int timeout_ms = 20000);

/* Run browser.py on the page at 127.0.0.1:port (over https with tls) with
 * the given steps; the screenshot goes to shot. out gets the screen the
 * browser had at the end. path is the page the browser opens first. */
program_result run_browser(int port, const std::string &shot, const std::vector<std::string> &steps, bool tls = false,
                           const std::string &path = "/");

/* Start browser.py the same way, without waiting; its output goes to *out. */
pid_t spawn_browser(int port, const std::string &shot, const std::vector<std::string> &steps, int *out);

/* Read a started program's output into *text until it ends; returns its
 * wait status, or -1 when it was killed after timeout_ms. */
int finish_program(pid_t pid, int out, std::string *text, int timeout_ms);

/* The steps that register name with password NEW and pick the game. */
std::vector<std::string> register_and_play(const std::string &name);

/* Where a test keeps its screenshot: the build's tests/web/NAME.png. */
std::string artifact(const std::string &name);

#endif
