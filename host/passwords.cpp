/*
 * passwords.cpp - password hashes, made and checked by crypt_r with yescrypt
 * salts. crypt is slow on purpose (tens of milliseconds), too slow for the
 * one event loop that moves every caller's text, so each job runs in a
 * child process that answers through a pipe and exits.
 */
#include "vantord.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

enum { JOB_CHECK = 1, JOB_HASH };

/* The fd the worker writes its answer to. */
constexpr int ANSWER_FD = 3;

/* Workers that have not been reaped yet. */
static std::set<pid_t> workers;

void wipe(std::string *s)
{
    volatile char *p = s->empty() ? nullptr : &(*s)[0];
    for (size_t i = 0; p != nullptr && i < s->size(); i++)
        p[i] = 0;
    s->clear();
}

/* Equal strings, compared in a time that does not depend on where they differ. */
static int same_secret(const char *a, const char *b)
{
    size_t na = strlen(a), nb = strlen(b);
    unsigned char diff = na != nb;
    for (size_t i = 0; i < na && i < nb; i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

/* The worker's side: do the job and write the answer, nothing else. */
[[noreturn]] static void run_worker(int job, const std::string &password, const std::string &hash)
{
    static struct crypt_data cd;
    std::string answer;
    if (job == JOB_CHECK) {
        const char *out = crypt_r(password.c_str(), hash.c_str(), &cd);
        answer = out != nullptr && out[0] != '*' && same_secret(out, hash.c_str()) ? "1" : "0";
    } else {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        const char *out = nullptr;
        if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) != nullptr)
            out = crypt_r(password.c_str(), salt, &cd);
        if (out != nullptr && out[0] == '$')
            answer = out;
    }
    ssize_t n = write(ANSWER_FD, answer.data(), answer.size());
    (void)n;
    _exit(0);
}

static int start_worker(line *ln, int job, const std::string &password, const std::string &hash)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        /* Nothing of the host stays open in the worker but its answer pipe. */
        dup2(p[1], ANSWER_FD);
        close_range(ANSWER_FD + 1, ~0U, 0);
        run_worker(job, password, hash);
    }
    int err = errno;
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        errno = err;
        return -1;
    }
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    workers.insert(pid);
    ln->worker_fd = p[0];
    ln->worker_job = job;
    ln->worker_out.clear();
    loop_watch_worker(ln);
    return 0;
}

int password_check_start(line *ln, const std::string &password, const char *hash)
{
    return start_worker(ln, JOB_CHECK, password, hash);
}

int password_hash_start(line *ln, const std::string &password) { return start_worker(ln, JOB_HASH, password, ""); }

void password_worker_drop(line *ln)
{
    if (ln->worker_fd == -1)
        return;
    loop_forget_worker(ln);
    close(ln->worker_fd);
    ln->worker_fd = -1;
    ln->worker_out.clear();
}

void password_worker_read(line *ln)
{
    char buf[512];
    for (;;) {
        ssize_t n = read(ln->worker_fd, buf, sizeof buf);
        if (n > 0) {
            if (ln->worker_out.size() < CRYPT_OUTPUT_SIZE)
                ln->worker_out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        break;
    }
    /* The worker has closed its end: the answer is whole. */
    worker_answer a{0, ""};
    if (ln->worker_job == JOB_CHECK) {
        a.ok = ln->worker_out == "1";
    } else {
        a.hash = ln->worker_out;
        a.ok = !a.hash.empty();
    }
    password_worker_drop(ln);
    login_worker_done(ln, a);
}

int password_worker_reaped(pid_t pid) { return workers.erase(pid) != 0; }
