/*
 * confine.cpp - confining a process that speaks to strangers.
 */
#include "base/confine.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

/* A sanitizer maps terabytes of shadow memory: no address-space limit
 * fits it. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int MEMORY_LIMIT_FITS = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int MEMORY_LIMIT_FITS = 0;
#else
constexpr int MEMORY_LIMIT_FITS = 1;
#endif
#else
constexpr int MEMORY_LIMIT_FITS = 1;
#endif

/* The users a root host's process becomes, the first that exists. */
static const char *const UNPRIVILEGED_USERS[] = {"vantord", "nobody"};

/* Lower a limit, soft and hard, to to, never raising either: a lower limit
 * the process was given (by the service manager, say) stays. */
static int lower_limit(int resource, rlim_t to)
{
    struct rlimit r;
    if (getrlimit(resource, &r) != 0)
        return -1;
    if (r.rlim_max == RLIM_INFINITY || r.rlim_max > to)
        r.rlim_max = to;
    if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > r.rlim_max)
        r.rlim_cur = r.rlim_max;
    return setrlimit(resource, &r);
}

/* As root, become the first unprivileged user there is, with its group and
 * no other. */
static int give_up_root(std::string *why)
{
    if (geteuid() != 0 && getuid() != 0)
        return 0;
    const struct passwd *pw = nullptr;
    for (const char *name : UNPRIVILEGED_USERS)
        if ((pw = getpwnam(name)) != nullptr && pw->pw_uid != 0)
            break;
    if (pw == nullptr || pw->pw_uid == 0) {
        *why = "there is neither a vantord user nor a nobody user to run as";
        return -1;
    }
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        *why = std::string("cannot give up root: ") + strerror(errno);
        return -1;
    }
    if (setuid(0) == 0) {
        *why = "root could be taken back";
        return -1;
    }
    return 0;
}

int keep_descriptors(const int *fds, int n)
{
    /* Copies above every place first, so that no move lands on a
     * descriptor still to be moved. */
    int copies[8];
    if (n < 0 || n > 8) {
        errno = EINVAL;
        return -1;
    }
    for (int i = 0; i < n; i++)
        if ((copies[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, FIRST_KEPT_FD + n)) == -1)
            return -1;
    for (int i = 0; i < n; i++)
        if (dup3(copies[i], FIRST_KEPT_FD + i, O_CLOEXEC) == -1)
            return -1;
    close_range(static_cast<unsigned>(FIRST_KEPT_FD + n), ~0U, 0);
    return 0;
}

int confine_process(const confinement &c, std::string *why)
{
    if (lower_limit(RLIMIT_NOFILE, static_cast<rlim_t>(c.max_fds)) != 0 || lower_limit(RLIMIT_CORE, 0) != 0 ||
        (MEMORY_LIMIT_FITS && lower_limit(RLIMIT_AS, static_cast<rlim_t>(c.max_memory)) != 0)) {
        *why = std::string("cannot set the process's limits: ") + strerror(errno);
        return -1;
    }
    if (give_up_root(why) != 0)
        return -1;
    /* A change of user turns these back, so they come after it. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 ||
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        *why = std::string("cannot confine the process: ") + strerror(errno);
        return -1;
    }
    return 0;
}
