/*
 * events.cpp - the descriptor registry over one epoll set.
 */
#include "base/events.h"

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

/* A registration. The serial tells it from an earlier one of the same fd, so
 * an event that was already waiting for a descriptor that has since been
 * closed and reused never reaches the new owner. */
struct watch {
    fd_handler handler;
    void *ctx;
    uint32_t events;
    uint32_t serial;
};

static int epoll_fd = -1;
static std::vector<watch> watches; /* indexed by fd */
static uint32_t next_serial = 1;

constexpr int MAX_EVENTS = 256;

/* The signals taken through the signalfd, and who takes each. */
static int signal_fd = -1;
static sigset_t signal_set;
static void (*signal_fn[NSIG])(int sig);

int events_open()
{
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    return epoll_fd == -1 ? -1 : 0;
}

void events_close()
{
    if (epoll_fd != -1)
        close(epoll_fd);
    epoll_fd = -1;
    watches.clear();
    if (signal_fd != -1)
        close(signal_fd);
    signal_fd = -1;
}

// The serial goes in the high 32 bits and the fd in the low 32, so serial 3 with fd 5 gives
// 0x300000005. events_wait splits the value the same way.
static uint64_t tag(int fd, uint32_t serial) { return (static_cast<uint64_t>(serial) << 32) | static_cast<uint32_t>(fd); }

int events_add(int fd, uint32_t events, fd_handler h, void *ctx)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (static_cast<size_t>(fd) >= watches.size())
        watches.resize(static_cast<size_t>(fd) + 1, watch{nullptr, nullptr, 0, 0});
    uint32_t serial = next_serial++;
    struct epoll_event ev {};
    ev.events = events;
    ev.data.u64 = tag(fd, serial);
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return -1;
    // The slot is written only after epoll took the fd. An fd that is already watched fails with
    // EEXIST and keeps its old handler and serial.
    watches[static_cast<size_t>(fd)] = watch{h, ctx, events, serial};
    return 0;
}

int events_change(int fd, uint32_t events)
{
    if (fd < 0 || static_cast<size_t>(fd) >= watches.size() || watches[static_cast<size_t>(fd)].handler == nullptr) {
        errno = ENOENT;
        return -1;
    }
    watch &w = watches[static_cast<size_t>(fd)];
    if (w.events == events)
        return 0;
    struct epoll_event ev {};
    ev.events = events;
    // EPOLL_CTL_MOD replaces the stored data along with the mask, so the same serial must go in
    // again, or events_wait would drop this watch's events.
    ev.data.u64 = tag(fd, w.serial);
    if (epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0)
        return -1;
    w.events = events;
    return 0;
}

void events_remove(int fd)
{
    if (fd < 0 || static_cast<size_t>(fd) >= watches.size() || watches[static_cast<size_t>(fd)].handler == nullptr)
        return;
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    // With the handler gone, events_wait also skips an event for this fd that is still waiting in
    // the batch it is working through.
    watches[static_cast<size_t>(fd)] = watch{nullptr, nullptr, 0, 0};
}

int events_timer(fd_handler h, void *ctx)
{
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd == -1)
        return -1;
    if (events_add(fd, EPOLLIN, h, ctx) != 0) {
        // close may change errno, and the caller needs the reason events_add failed.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

void events_timer_close(int *fd)
{
    if (*fd == -1)
        return;
    events_remove(*fd);
    close(*fd);
    *fd = -1;
}

int events_wait(int timeout_ms)
{
    struct epoll_event got[MAX_EVENTS];
    int n = epoll_wait(epoll_fd, got, MAX_EVENTS, timeout_ms);
    for (int i = 0; i < n; i++) {
        int fd = static_cast<int>(static_cast<uint32_t>(got[i].data.u64));
        uint32_t serial = static_cast<uint32_t>(got[i].data.u64 >> 32);
        if (static_cast<size_t>(fd) >= watches.size())
            continue;
        // This must be a copy: the handler may add a descriptor, which can resize the vector and
        // move its elements, or remove its own entry.
        const watch w = watches[static_cast<size_t>(fd)];
        if (w.handler != nullptr && w.serial == serial)
            w.handler(fd, got[i].events, w.ctx);
    }
    return n;
}

static void on_signals(int, uint32_t, void *)
{
    struct signalfd_siginfo si;
    // Several signals may wait at once. The descriptor does not block, so the loop reads until
    // none is left and read fails.
    while (read(signal_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        int sig = static_cast<int>(si.ssi_signo);
        if (sig > 0 && sig < NSIG && signal_fn[sig] != nullptr)
            signal_fn[sig](sig);
    }
}

int events_on_signal(int sig, void (*fn)(int sig))
{
    if (sig <= 0 || sig >= NSIG) {
        errno = EINVAL;
        return -1;
    }
    // The set starts empty only while there is no signalfd; later calls add to the signals already
    // taken.
    if (signal_fd == -1)
        sigemptyset(&signal_set);
    sigaddset(&signal_set, sig);
    // The signal is blocked before the signalfd is asked for it, because an unblocked one would
    // still take its ordinary action instead of waiting to be read.
    if (sigprocmask(SIG_BLOCK, &signal_set, nullptr) != 0)
        return -1;
    int first = signal_fd == -1;
    // Given -1, signalfd makes a descriptor; given the existing one, it replaces that one's mask
    // and returns the same fd. That is why only the first call registers it.
    int fd = signalfd(signal_fd, &signal_set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd == -1)
        return -1;
    signal_fd = fd;
    if (first && events_add(signal_fd, EPOLLIN, on_signals, nullptr) != 0)
        return -1;
    signal_fn[sig] = fn;
    return 0;
}
