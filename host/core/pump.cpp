/*
 * pump.cpp - text between the lines' queues and the program: the output
 * pump, which moves each line's blocks to the output hook (or collects
 * them), and the input feed onto each line's input queue.
 */
#include "core/core_private.h"

#include <string>
#include <vector>

static std::vector<host_block> collected[MAX_LINES];

std::vector<host_block> &host_output(int line) { return collected[line]; }

void output_forget(int line) { collected[line].clear(); }

std::string host_take_output(int line)
{
    std::string all;
    for (const host_block &b : collected[line])
        all += b.text;
    collected[line].clear();
    return all;
}

int mdb_text(MDB *m, char *dst, int room)
{
    int n = copy_from_buffers(dst, room - 1, m);
    dst[n] = 0;
    return n;
}

int host_pump_output()
{
    char text[MAX_BLOCK + 1];
    int handled = 0;
    for (int l = 0; l < numlines; l++) {
        /* An unlocked look at the head spares the lock on every empty queue;
         * a block queued just after it is taken at the next tick. */
        if (__atomic_load_n(&segment()->queues[l], __ATOMIC_RELAXED) == 0)
            continue;
        MDB *m;
        while ((m = dequeue_mdb(l)) != nullptr) {
            handled++;
            if (m->command == CMD_TEXT) {
                int n = mdb_text(m, text, sizeof text);
                int page_end = m->extra == 1;
                release_mdb(m);
                if (host_hook.output != nullptr)
                    host_hook.output(l, text, n, page_end);
                else
                    collected[l].push_back(host_block{std::string(text, static_cast<size_t>(n)), page_end});
            } else {
                host_log(l, "dropped message %d on output queue %d", m->command, l);
                release_mdb(m);
            }
        }
    }
    return handled;
}

int host_put_input(int line, int command, const char *text, int len)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return -1;
    m->command = static_cast<int16_t>(command);
    m->line = static_cast<int16_t>(line);
    m->value = 0;
    m->extra = 0;
    if (len > 0 && copy_to_buffers(text, len, m) < len) {
        release_mdb(m);
        return -1;
    }
    queue_mdb(input_queue(line), m);
    return 0;
}

int host_input_waiting(int line)
{
    return __atomic_load_n(&segment()->queues[input_queue(line)], __ATOMIC_RELAXED) != 0;
}
