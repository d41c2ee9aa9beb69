/*
 * children.cpp - the child registry and the reaper.
 */
#include "base/children.h"

#include "base/log.h"
#include "core/core.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/wait.h>

// Ties each registered pid to a callback and its context; the reaper looks up every ended process
// here and either runs its callback or, finding no entry, logs the end and tells the core.
struct child_entry {
    child_ended ended;
    void *ctx;
};

static std::map<pid_t, child_entry> children;

void children_add(pid_t pid, child_ended ended, void *ctx) { children[pid] = child_entry{ended, ctx}; }

void children_forget(pid_t pid) { children.erase(pid); }

std::string child_status_text(int status)
{
    char text[64];
    if (WIFEXITED(status))
        snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(text, sizeof text, "wait status %#x", status);
    return text;
}

void children_reap()
{
    int status;
    pid_t pid;
    // Signals for ended children can merge into one, so this loops until waitpid has no more to
    // report: 0 while others still run, -1 when none are left.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        auto it = children.find(pid);
        if (it == children.end()) {
            log_event(LOG_HOST, "process %d ended: %s", static_cast<int>(pid), child_status_text(status).c_str());
            host_reaped(pid);
            continue;
        }
        child_entry e = it->second;
        // The entry is copied and erased first, so the callback may itself add or forget children.
        children.erase(it);
        if (e.ended != nullptr)
            e.ended(pid, status, e.ctx);
    }
}
