/*
 * passwords.cpp - the password workers: a child process per job, its answer
 * read from a pipe by the event loop.
 */
#include "accounts/passwords.h"

#include "base/children.h"
#include "base/events.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

enum { JOB_CHECK = 1, JOB_HASH };

/* The fd the worker writes its answer to. */
constexpr int ANSWER_FD = 3;

struct password_job {
    int fd;
    int kind;
    std::string out;
    password_done done;
    void *ctx;
};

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

static void on_answer(int fd, uint32_t, void *ctx);

static password_job *start_worker(int kind, const std::string &password, const std::string &hash, password_done done,
                                  void *ctx)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        /* Nothing of the host stays open in the worker but its answer pipe. */
        dup2(p[1], ANSWER_FD);
        close_range(ANSWER_FD + 1, ~0U, 0);
        run_worker(kind, password, hash);
    }
    int err = errno;
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        errno = err;
        return nullptr;
    }
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    children_add(pid, nullptr, nullptr);
    password_job *job = new password_job{p[0], kind, "", done, ctx};
    if (events_add(p[0], EPOLLIN, on_answer, job) != 0) {
        err = errno;
        close(p[0]);
        delete job;
        errno = err;
        return nullptr;
    }
    return job;
}

password_job *password_check_start(const std::string &password, const char *hash, password_done done, void *ctx)
{
    return start_worker(JOB_CHECK, password, hash, done, ctx);
}

password_job *password_hash_start(const std::string &password, password_done done, void *ctx)
{
    return start_worker(JOB_HASH, password, "", done, ctx);
}

void password_job_drop(password_job *job)
{
    if (job == nullptr)
        return;
    events_remove(job->fd);
    close(job->fd);
    wipe(&job->out);
    delete job;
}

static void on_answer(int fd, uint32_t, void *ctx)
{
    password_job *job = static_cast<password_job *>(ctx);
    char buf[512];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            if (job->out.size() < CRYPT_OUTPUT_SIZE)
                job->out.append(buf, static_cast<size_t>(n));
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
    if (job->kind == JOB_CHECK) {
        a.ok = job->out == "1";
    } else {
        a.hash = job->out;
        a.ok = !a.hash.empty();
    }
    password_done done = job->done;
    void *done_ctx = job->ctx;
    password_job_drop(job);
    done(done_ctx, a);
}

