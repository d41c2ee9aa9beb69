/*
 * requests.cpp - the core's hooks: text to the pagers, drain reports, and
 * the requests the core does not serve itself.
 */
#include "lines/requests.h"

#include "base/log.h"
#include "lines/line.h"

// Connects the core's hooks to the line table: requests_install fills host_hook, and the core's
// calls then arrive here with a line number. Output goes on to the line's pager, while requests
// and notices mostly change the line's state, which lines.cpp and output.cpp act on later.
static void on_log(int l, const char *text) { log_event(l, "%s", text); }

static void on_output(int l, const char *text, int len, int page_end)
{
    // A negative length would become a huge size_t in the cast.
    if (len > 0)
        out_text(line_at(l), text, static_cast<size_t>(len), page_end);
}

static int on_drained(int l) { return out_drained(line_at(l)); }

// A pending 243 stays queued, as end_task_pending is left alone.
static void on_input_cleared(int l) { line_at(l)->door.typed.clear(); }

static void on_watch_lost(int l) { line_at(l)->door.watch_lost = 1; }

static const char *echo_name(echo_mode e)
{
    return e == ECHO_ON ? "on" : e == ECHO_OFF ? "off" : "masked";
}

static void on_request(const MDB *m, const char *, int)
{
    int l = m->line;
    // line_at indexes the table unchecked, so the number is tested first.
    if (l < 0 || l >= lines_count()) {
        log_event(LOG_HOST, "request %d for line %d dropped: no such line", m->command, l);
        return;
    }
    line *ln = line_at(l);
    switch (m->command) {
    case CMD_LOGOFF:
        // This only marks the link closing; lines_drop_gone ends it once the text is out or 2000
        // ms have passed.
        if (ln->link.c != nullptr)
            line_hangup(ln, "logged off by its door");
        break;
    case CMD_TEXT_MODE:
    case CMD_BINARY_MODE:
        ln->term.text_mode = m->command == CMD_TEXT_MODE;
        log_event(l, "%s mode", ln->term.text_mode ? "text" : "binary");
        break;
    case CMD_ECHO_ON:
    case CMD_ECHO_OFF:
    case CMD_ECHO_MASKED:
        ln->term.ed.echo = m->command == CMD_ECHO_ON    ? ECHO_ON
                           : m->command == CMD_ECHO_OFF ? ECHO_OFF
                                                        : ECHO_MASKED;
        log_event(l, "echo %s", echo_name(ln->term.ed.echo));
        break;
    case CMD_SAVE_ACCT:
        // The name outlasts a lost connection until line_release, so a door still ending can save.
        if (ln->user.name.empty()) {
            log_event(l, "account save dropped: nobody is logged in");
            break;
        }
        account_save(ln->user.acct);
        log_event(l, "account of %s saved", ln->user.name.c_str());
        break;
    case CMD_SENDMSG:
        log_event(l, "message request, value %d", m->value);
        break;
    default:
        log_event(l, "request %d dropped", m->command);
        break;
    }
}

void requests_install()
{
    host_hook = host_hooks{};
    host_hook.log = on_log;
    host_hook.output = on_output;
    host_hook.drained = on_drained;
    host_hook.request = on_request;
    host_hook.input_cleared = on_input_cleared;
    host_hook.watch_lost = on_watch_lost;
}
