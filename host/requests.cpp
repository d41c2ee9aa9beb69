/*
 * requests.cpp - the host's side of the core: where the pump's text goes,
 * when a line counts as drained, and the requests the core leaves to us.
 */
#include "vantord.h"

// Connects the core to the host's lines through the callbacks that requests_install puts in
// host_hook. Pump text goes to a line's output buffer, and a line counts as drained by the state
// of that same output. Requests arrive in an MDB and change the line's mode, echo or account. Log
// text is passed as an argument to "%s", so a percent sign in it is not read as a format.
static void on_log(int l, const char *text) { log_event(l, "%s", text); }

static void on_output(int l, const char *text, int len, int page_end)
{
    // An empty block is skipped whole, so page_end on it sets no page mark.
    if (len > 0)
        out_text(&lines[l], text, static_cast<size_t>(len), page_end);
}

static int on_drained(int l) { return out_drained(&lines[l]); }

static void on_input_cleared(int l) { lines[l].typed.clear(); }

static const char *echo_name(echo_mode e)
{
    return e == ECHO_ON ? "on" : e == ECHO_OFF ? "off" : "masked";
}

static void on_request(const MDB *m, const char *, int)
{
    // The line number comes from the MDB, so it is checked before it indexes lines.
    int l = m->line;
    if (l < 0 || l >= numlines) {
        log_event(LOG_HOST, "request %d for line %d dropped: no such line", m->command, l);
        return;
    }
    line *ln = &lines[l];
    switch (m->command) {
    case CMD_LOGOFF:
        if (ln->c != nullptr)
            line_hangup(ln, "logged off by its door");
        break;
    case CMD_TEXT_MODE:
    case CMD_BINARY_MODE:
        // This flag also decides whether out_text records page marks for the pager.
        ln->text_mode = m->command == CMD_TEXT_MODE;
        log_event(l, "%s mode", ln->text_mode ? "text" : "binary");
        break;
    case CMD_ECHO_ON:
    case CMD_ECHO_OFF:
    case CMD_ECHO_MASKED:
        ln->ed.echo = m->command == CMD_ECHO_ON ? ECHO_ON : m->command == CMD_ECHO_OFF ? ECHO_OFF : ECHO_MASKED;
        log_event(l, "echo %s", echo_name(ln->ed.echo));
        break;
    case CMD_SAVE_ACCT:
        if (ln->username.empty()) {
            log_event(l, "account save dropped: nobody is logged in");
            break;
        }
        account_save(ln->acct);
        log_event(l, "account of %s saved", ln->username.c_str());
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
    // Start from an empty set, so a hook not assigned below keeps no earlier value.
    host_hook = host_hooks{};
    host_hook.log = on_log;
    host_hook.output = on_output;
    host_hook.drained = on_drained;
    host_hook.request = on_request;
    host_hook.input_cleared = on_input_cleared;
}
