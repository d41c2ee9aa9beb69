/*
 * requests.cpp - the request service: the doors' requests on the BBS queue
 * (log lines, drain reports, pid watches, wake-ups, input clearing) and the
 * answers to drain reports once a line has drained.
 */
#include "core/core_private.h"

#include <csignal>

static int drain_wanted[MAX_LINES];

/* Send SIGUSR1 for a 239, but only to a door that runs on one of our lines:
 * a door must not be able to make the BBS signal any other process. */
static void serve_wakeup(const MDB *m)
{
    bbs_segment *seg = segment();
    unsigned want = static_cast<uint16_t>(m->extra);
    for (int l = 0; l < numlines; l++) {
        const TCB &t = seg->user[l];
        if (t.state == STATE_DOOR && t.pid > 0 && (static_cast<unsigned>(t.pid) & 0xffffu) == want) {
            kill(t.pid, SIGUSR1);
            return;
        }
    }
    host_log(m->line, "wake-up request for pid %u dropped: no door of ours runs as that process", want);
}

static int valid_line(int line) { return line >= 0 && line < numlines; }

void drain_forget(int line) { drain_wanted[line] = 0; }

int host_serve_requests()
{
    char text[4096];
    int handled = 0;
    if (__atomic_load_n(&segment()->queues[BBS_QUEUE], __ATOMIC_RELAXED) == 0)
        return 0;
    MDB *m;
    while ((m = dequeue_mdb(BBS_QUEUE)) != nullptr) {
        handled++;
        int n = mdb_text(m, text, sizeof text);
        int line = m->line;
        switch (m->command) {
        case CMD_LOG:
            host_log(line, "%s", text);
            break;
        case CMD_REPORT_DRAINED:
            if (valid_line(line))
                drain_wanted[line] = 1;
            else
                host_log(line, "drain report for a line out of range dropped");
            break;
        case CMD_PID_MONITOR:
            if (valid_line(line))
                set_watch(line, static_cast<uint16_t>(m->value));
            break;
        case CMD_WAKEUP:
            serve_wakeup(m);
            break;
        case CMD_CLEAR_INPUT:
            if (valid_line(line)) {
                clean_queue(input_queue(line));
                if (host_hook.input_cleared != nullptr)
                    host_hook.input_cleared(line);
            }
            break;
        default:
            if (host_hook.request != nullptr)
                host_hook.request(m, text, n);
            else
                host_log(line, "request %d dropped", m->command);
            break;
        }
        release_mdb(m);
    }
    return handled;
}

/* Answer the pending 210s whose line has nothing left to show. */
static void answer_drains()
{
    bbs_segment *seg = segment();
    for (int l = 0; l < numlines; l++) {
        if (!drain_wanted[l] || seg->queues[l] != 0)
            continue;
        if (host_hook.drained != nullptr && !host_hook.drained(l))
            continue;
        if (host_put_input(l, CMD_DRAINED, nullptr, 0) == 0)
            drain_wanted[l] = 0;
    }
}

int host_tick()
{
    int handled = host_pump_output();
    handled += host_serve_requests();
    answer_drains();
    return handled;
}
