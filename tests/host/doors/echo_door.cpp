/*
 * echo_door - a door for the host's tests. It says on its standard output
 * that it runs, then echoes every typed line back with transmit, and obeys
 * a few commands that exercise the host:
 *
 *   drain           wait for the 244 of a 210, then say "drained"
 *   suspend         sleep in suspend until SIGUSR1, then say "woken"
 *   stdout TEXT     write TEXT to standard output (the pty)
 *   log TEXT        send TEXT to the BBS log
 *   logesc TEXT     the same behind a screen-clearing escape sequence and a BEL
 *   lines N         send one text of N numbered lines
 *   flood N         send N texts of 500 bytes as fast as it can
 *   echo on|off|masked, textmode, binarymode, logoff, saveacct, clear
 *                   the matching requests
 *   daemon N        leave a detached child that ends with status N a moment
 *                   after the door has gone
 *   stubborn        ignore SIGHUP, SIGTERM and the 243, and sleep for ever
 *   exit N          end with status N
 */
#include "door.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static int starts_with(const char *s, const char *word)
{
    size_t n = strlen(word);
    return strncmp(s, word, n) == 0 && (s[n] == 0 || s[n] == ' ');
}

static void say(const char *fmt, const char *arg)
{
    char text[1200];
    snprintf(text, sizeof text, fmt, arg);
    transmit(who, text);
}

int main()
{
    init();
    printf("echo door on line %d\n", who);
    fflush(stdout);
    char buf[1024];
    for (;;) {
        qgets(buf, sizeof buf);
        const char *arg = strchr(buf, ' ') != nullptr ? strchr(buf, ' ') + 1 : "";
        if (strcmp(buf, "drain") == 0) {
            release_mdb(waitforempty(who));
            say("%sdrained\r", "");
        } else if (strcmp(buf, "suspend") == 0) {
            say("%ssuspending\r", "");
            suspend();
            say("%swoken\r", "");
        } else if (starts_with(buf, "stdout")) {
            printf("%s\n", arg);
            fflush(stdout);
        } else if (starts_with(buf, "log")) {
            send_bbslog(arg);
        } else if (starts_with(buf, "logesc")) {
            send_bbslog(("\x1b[2J\a" + std::string(arg)).c_str());
        } else if (starts_with(buf, "lines")) {
            std::string text;
            for (int i = 1; i <= atoi(arg); i++)
                text += "line " + std::to_string(i) + "\r";
            transmit(who, text.c_str());
        } else if (starts_with(buf, "flood")) {
            std::string block(498, 'f');
            block += "\r";
            for (int i = 0; i < atoi(arg); i++) {
                /* Wait for room, so the whole flood reaches the host. */
                while (segment()->nfree_bufs < 16 || segment()->nfree_mdbs < 2)
                    usleep(2000);
                transmit(who, block.c_str());
            }
            say("%sflooded\r", "");
        } else if (starts_with(buf, "echo")) {
            setecho(strcmp(arg, "off") == 0 ? 0 : strcmp(arg, "masked") == 0 ? 2 : 1);
            say("echo is %s\r", arg);
        } else if (strcmp(buf, "textmode") == 0) {
            settextmode(who);
        } else if (strcmp(buf, "binarymode") == 0) {
            setbinarymode(who);
        } else if (strcmp(buf, "logoff") == 0) {
            say("%sbye\r", "");
            bbs_logoff(who);
        } else if (strcmp(buf, "saveacct") == 0) {
            bbs_save_acct();
        } else if (strcmp(buf, "clear") == 0) {
            clear_input_buffer(who);
        } else if (starts_with(buf, "daemon")) {
            int status = atoi(arg);
            int ready[2];
            if (pipe(ready) != 0)
                exit(1);
            pid_t pid = fork();
            if (pid == 0) {
                setsid();
                close(ready[1]);
                usleep(300000);
                _exit(status);
            }
            /* Answer only once the child has its own session, so the end of
             * ours does not hang it up. */
            close(ready[1]);
            char b;
            while (read(ready[0], &b, 1) > 0) {
            }
            close(ready[0]);
            say("orphan %s\r", std::to_string(pid).c_str());
        } else if (strcmp(buf, "stubborn") == 0) {
            signal(SIGHUP, SIG_IGN);
            signal(SIGTERM, SIG_IGN);
            say("%sstubborn\r", "");
            for (;;)
                pause();
        } else if (starts_with(buf, "exit")) {
            exit(atoi(arg));
        } else {
            say("echo: %s\r", buf);
        }
    }
}
