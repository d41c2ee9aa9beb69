/*
 * exit_hold.cpp - a process held at its end by ptrace.
 */
#include "exit_hold.h"

#include <chrono>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

exit_hold::~exit_hold() { release(); }

bool exit_hold::start(pid_t target)
{
    if (target <= 0 || tracer.joinable())
        return false;
    pid = target;
    tracer = std::thread([this] { trace(); });
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [this] { return now != STARTING; });
    return now != REFUSED;
}

bool exit_hold::wait_held(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return now != TRACING; }) &&
           now == HELD;
}

void exit_hold::release()
{
    {
        std::lock_guard<std::mutex> lock(m);
        let_go = true;
    }
    changed.notify_all();
    if (tracer.joinable())
        tracer.join();
}

/* The tracer's thread: every ptrace call for a tracee comes from the
 * thread that seized it. Signals the process gets are passed on; its end
 * is held until release(), and a release before it detaches at the next
 * stop. */
void exit_hold::trace()
{
    bool seized = ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT)) == 0;
    {
        std::lock_guard<std::mutex> lock(m);
        now = seized ? TRACING : REFUSED;
    }
    changed.notify_all();
    if (!seized)
        return;
    bool interrupted = false;
    for (;;) {
        bool leave;
        {
            std::lock_guard<std::mutex> lock(m);
            leave = let_go;
        }
        if (leave && !interrupted) {
            ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
            interrupted = true;
        }
        int status;
        pid_t r = waitpid(pid, &status, __WALL | WNOHANG);
        if (r == 0) {
            usleep(2000);
            continue;
        }
        if (r != pid || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            std::unique_lock<std::mutex> lock(m);
            now = HELD;
            changed.notify_all();
            changed.wait(lock, [this] { return let_go; });
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            break;
        }
        if (interrupted && event == PTRACE_EVENT_STOP) {
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            break;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(event == 0 ? WSTOPSIG(status) : 0)));
    }
    {
        std::lock_guard<std::mutex> lock(m);
        if (now != HELD)
            now = GONE;
    }
    changed.notify_all();
}
