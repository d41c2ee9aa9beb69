/*
 * options.cpp - the option table and its parser (getopt_long).
 */
#include "base/options.h"

#include <cctype>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

// The kind also fixes the type of the member the row points to, since set_value casts to it
// unchecked: int for OK_FLAG and OK_COUNT, int64_t for OK_SECONDS, std::string for OK_TEXT,
// endpoint for OK_ADDRESS, a vector of net_range for OK_NETWORK, and a vector of strings for
// OK_LIST, OK_DOOR_CODE and OK_NUMERIC.
enum option_kind {
    OK_FLAG,    /* no argument: sets an int to 1 */
    OK_COUNT,   /* a whole number in min..max */
    OK_SECONDS, /* seconds, fractions allowed, min..max milliseconds */
    OK_TEXT,    /* any text */
    OK_LIST,    /* any text; every use adds one */
    OK_ADDRESS, /* ADDR:PORT */
    OK_DOOR_CODE, /* KEY=CODE; every use adds one */
    OK_NUMERIC, /* a numeric address; every use adds one, and the first
                   takes the place of the default (a list split at ',') */
    OK_NETWORK  /* ADDRESS[/PREFIX]; every use adds one */
};

// One option. Its index in the table is its identity: it selects the entries of the arrays kept by
// row, and index plus one is the value getopt_long returns for it.
struct option_row {
    const char *name;
    option_kind kind;
    const char *arg;  /* the argument's name in the usage text */
    // Without a default the member keeps what host_options{} gives it.
    const char *def;  /* the default, parsed like a given value; null for none */
    // A row without help is also refused in the options file, as an unknown option.
    const char *help; /* null: a test hook, left out of the usage text */
    // OK_COUNT reads these as plain numbers and OK_SECONDS as milliseconds, so a min of 1 there
    // means any time that does not round to zero. The other kinds ignore them.
    int64_t min, max;
    void *(*field)(host_options *o); /* where the value goes */
};

/* The place of a member in the options being filled. */
#define FIELD(m) [](host_options *o) -> void * { return &o->m; }

/* Longest number of seconds any option takes: one day. */
constexpr int64_t DAY_MS = 86400 * 1000;

// The order here is the order of the usage text. The 50 rows get the getopt_long values 1 to 50,
// and the table must stay below 58 rows, because 58 is ':' and 63 is '?', which getopt_long
// returns for errors. A new name can also make an abbreviation ambiguous that worked before.
static const option_row rows[] = {
    {"lines", OK_COUNT, "N", "8", "lines to run", 1, 64, FIELD(nlines)},
    {"listen", OK_ADDRESS, "ADDR:PORT", "127.0.0.1:2323", "where telnet callers connect (port 0 picks one)", 0, 0,
     FIELD(listen)},
    {"ssh", OK_ADDRESS, "ADDR:PORT", nullptr, "also take SSH callers there (port 0 picks one; off unless given)", 0, 0,
     FIELD(ssh)},
    {"web", OK_ADDRESS, "ADDR:PORT", nullptr, "also take callers from web browsers here (default: off)", 0, 0,
     FIELD(web)},
    {"web-origin", OK_LIST, "ORIGIN", nullptr,
     "an origin whose pages may open WebSockets, like https://bbs.example.org (repeatable; default: the page's own)", 0,
     0, FIELD(web_origins)},
    {"web-name", OK_LIST, "NAME", nullptr,
     "a name browsers reach the web page by, like bbs.example.org (repeatable; its own address and localhost "
     "always do)",
     0, 0, FIELD(web_names)},
    {"web-max-per-ip", OK_COUNT, "N", "16", "web connections open at once from one address (a page load takes a few)",
     1, 100000, FIELD(web_max_per_ip)},
    {"web-max-per-net", OK_COUNT, "N", "64", "web connections open at once from one /24 or /64 network", 1, 100000,
     FIELD(web_max_per_net)},
    {"web-cert", OK_TEXT, "FILE", nullptr, "serve the web page and WebSockets over TLS with this certificate (PEM)", 0,
     0, FIELD(web_cert)},
    {"web-key", OK_TEXT, "FILE", nullptr, "the private key of --web-cert (PEM)", 0, 0, FIELD(web_key)},
    {"web-root", OK_TEXT, "DIR", nullptr, "the web page's files (default: the build's web/)", 0, 0, FIELD(web_root)},
    {"rlogin", OK_ADDRESS, "ADDR:PORT", nullptr,
     "also take the callers of other BBSes over RLogin there, from the listed systems alone (default: off)", 0, 0,
     FIELD(rlogin)},
    {"rlogin-system", OK_LIST, "TAG:ADDRESS[/PREFIX]:SECRET[:FLAGS]", nullptr,
     "a system that may send callers over RLogin, FLAGS comma-separated of order=secret-first or order=name-first, "
     "menu and max=N (repeatable)",
     0, 0, FIELD(rlogin_systems)},
    {"door-code", OK_DOOR_CODE, "KEY=CODE", nullptr,
     "a name by which another system's caller may ask for the door with menu key KEY (repeatable)", 0, 0,
     FIELD(door_codes)},
    {"local-tag", OK_TEXT, "TAG", "LOCAL",
     "the tag of the callers that BBS software on this machine sends through qvxt-door without one", 0, 0,
     FIELD(local_tag)},
    {"metrics-from", OK_NUMERIC, "ADDR", "127.0.0.1,::1",
     "an address that may read the web server's /metrics; others get 403 (repeatable)", 0, 0, FIELD(metrics_from)},
    {"proxy-from", OK_NETWORK, "ADDRESS[/PREFIX]", nullptr,
     "a proxy whose PROXY header (telnet, RLogin, SSH) or X-Forwarded-For (web) names the caller; its connections "
     "must carry one (repeatable)",
     0, 0, FIELD(proxy_from)},
    {"door", OK_LIST, "'KEY:Title:COMMAND'", nullptr, "add a menu entry, or replace the one with that key (repeatable)",
     0, 0, FIELD(doors)},
    {"reserve", OK_LIST, "NAME", nullptr, "keep NAME from callers' registration; the sysop makes it (repeatable)", 0, 0,
     FIELD(reserve)},
    {"data", OK_TEXT, "DIR", nullptr, "the game's data directory for the default entry (default: the build's data/, or qvxt/ in the "
     "state directory when installed)",
     0, 0, FIELD(data_dir)},
    {"console", OK_FLAG, nullptr, nullptr, "make this terminal a caller on line 0", 0, 0, FIELD(console)},
    {"console-line", OK_FLAG, nullptr, nullptr, "keep line 0 free for the sysop's attached console", 0, 0,
     FIELD(console_line)},
    {"log", OK_TEXT, "FILE", nullptr, "also append the log to FILE", 0, 0, FIELD(log_file)},
    {"config", OK_TEXT, "FILE", nullptr, "read options from FILE first, 'name = value' a line", 0, 0,
     FIELD(config_file)},
    {"bbsdir", OK_TEXT, "DIR", nullptr, "the BBS directory doors see (default: the current directory, or the state directory when "
     "installed)", 0, 0,
     FIELD(bbsdir)},
    {"workdir", OK_TEXT, "DIR", nullptr, "where doors make their per-line work areas (default: the BBS directory)", 0,
     0, FIELD(workdir)},
    {"state", OK_TEXT, "DIR", "./vantord-state",
     "where the accounts are kept (--attach, --stop, --who and --fingerprint use the running host's unless given)",
     0, 0, FIELD(state_dir)},
    {"grace", OK_SECONDS, "SECONDS", "10", "how long a door may take to end after its caller left", 0, DAY_MS,
     FIELD(grace_ms)},
    {"kill-step", OK_SECONDS, "SECONDS", "5", "time between SIGHUP, SIGTERM and SIGKILL", 0, DAY_MS,
     FIELD(kill_step_ms)},
    {"max-per-ip", OK_COUNT, "N", "4", "connections from one address", 1, 100000, FIELD(max_per_ip)},
    {"max-login-per-ip", OK_COUNT, "N", "2", "callers logging in at once from one address", 1, 100000,
     FIELD(max_login_per_ip)},
    {"max-login-per-net", OK_COUNT, "N", "4", "callers logging in at once from one /24 (IPv4) or /64 (IPv6) network",
     1, 100000, FIELD(max_login_per_net)},
    {"max-logins", OK_COUNT, "N", "64", "callers logging in at once in all (they hold no line)", 1, LOGINS_MAX,
     FIELD(max_logins)},
    {"log-per-ip", OK_COUNT, "N", "5",
     "connects and refusals from one address logged one by one in a minute; the rest in one line a minute", 1,
     1000000, FIELD(log_per_ip)},
    {"login-timeout", OK_SECONDS, "SECONDS", "120", "time to log in", 1, DAY_MS, FIELD(login_timeout_ms)},
    {"login-idle", OK_SECONDS, "SECONDS", "30", "time at the login prompts without a typed line", 1, DAY_MS,
     FIELD(login_idle_ms)},
    {"idle-timeout", OK_SECONDS, "SECONDS", "900", "time without typing before a caller is hung up, 0 for none", 0,
     DAY_MS, FIELD(idle_timeout_ms)},
    {"dead-peer", OK_SECONDS, "SECONDS", "120",
     "hang up a caller whose network has answered nothing for this long (it went away), 0 for never", 0, DAY_MS,
     FIELD(dead_peer_ms)},
    {"fail-delay", OK_SECONDS, "SECONDS", "1", "the pause after a failed login; it doubles each time", 0, DAY_MS,
     FIELD(fail_delay_ms)},
    {"lock-window", OK_SECONDS, "SECONDS", "900", "failed logins of one name within this time lock it", 1, DAY_MS,
     FIELD(lock_window_ms)},
    {"lock-time", OK_SECONDS, "SECONDS", "900", "how long a name stays locked", 0, DAY_MS, FIELD(lock_time_ms)},
    {"flood-limit", OK_COUNT, "N", "10", "typed lines a second a caller may send", 1, 100000, FIELD(flood_limit)},
    {"flood-bytes", OK_COUNT, "N", "8192", "typed bytes a second a caller may send", 1000, 100000000,
     FIELD(flood_bytes)},
    {"attach", OK_FLAG, nullptr, nullptr, "become the console caller of the running host (Goodbye asks whether to stop it)", 0, 0,
     FIELD(attach)},
    {"stop", OK_FLAG, nullptr, nullptr, "ask the running host to shut down, and wait until it has", 0, 0, FIELD(stop)},
    {"who", OK_FLAG, nullptr, nullptr, "print the lines of the running host and exit", 0, 0, FIELD(who)},
    {"fingerprint", OK_FLAG, nullptr, nullptr,
     "print the SSH host key's fingerprint and exit (1 when there is none yet)", 0, 0, FIELD(fingerprint)},
    {"help", OK_FLAG, nullptr, nullptr, "print this text and exit", 0, 0, FIELD(help)},
    /* The host kills itself inside an accounts rewrite, after the new file
     * is synced and before it is renamed into place. */
    {"crash-before-rename", OK_FLAG, nullptr, nullptr, nullptr, 0, 0, FIELD(crash_before_rename)},
    /* The same inside a rewrite of the SSH keys file. */
    {"crash-before-keys-rename", OK_FLAG, nullptr, nullptr, nullptr, 0, 0, FIELD(crash_before_keys_rename)},
};
constexpr size_t NROWS = sizeof rows / sizeof rows[0];

// options_parse fills an object of the caller's; nothing it reads shows here until options_use
// copies it in.
static host_options in_force;

/* The rows the last parse found on the command line. */
static int on_command_line[NROWS];

/* Defaults set by options_set_default, by row; null for the table's. */
static std::string overrides[NROWS];
// Kept apart from the text, so that an empty string can be a default too.
static int overridden[NROWS];

/* The rows whose list still holds its default, which the first value
 * given replaces. */
static int list_defaulted[NROWS];

/* Options that only make sense on the command line, never in the file. */
static const char *const COMMAND_LINE_ONLY[] = {"config", "attach", "stop", "who", "help", "crash-before-rename",
                                                "crash-before-keys-rename"};

// The reference is to the one static object, so a later options_use changes what its holders see.
const host_options &options() { return in_force; }

void options_use(const host_options &o) { in_force = o; }

int parse_endpoint(const char *spec, endpoint *e)
{
    // The last colon divides the two, because an IPv6 address has colons of its own: "[::1]:2323"
    // gives ::1 and 2323. Whether the address is numeric is not tested here, and *e is left alone
    // when the text is refused.
    const char *colon = strrchr(spec, ':');
    // Refuses a text with no colon, with nothing after it, or with nothing before it.
    if (colon == nullptr || colon[1] == 0 || colon == spec)
        return -1;
    std::string h(spec, static_cast<size_t>(colon - spec));
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    char *end;
    long p = strtol(colon + 1, &end, 10);
    // The address can still be empty here, from "[]:23". A number too big for a long comes back
    // from strtol as the largest long, which the range test refuses.
    if (h.empty() || *end != 0 || p < 0 || p > 65535)
        return -1;
    e->addr = h;
    e->port = static_cast<int>(p);
    // Set for a default as well as for a given value, so it tells that there is an address, not
    // who chose it.
    e->given = 1;
    return 0;
}

int door_code_split(const std::string &entry, char *key, std::string *code)
{
    // Three characters are the least: the key, '=' and one character of code. "d=chess" gives the
    // key 'D' and the code "chess".
    if (entry.size() < 3 || entry[1] != '=' || !isalnum(static_cast<unsigned char>(entry[0])))
        return -1;
    std::string c = entry.substr(2);
    if (c.size() > DOOR_CODE_MAX)
        return -1;
    // The code must be printable ASCII without spaces or '/'. key and code are written only after
    // the whole entry has passed.
    for (char ch : c)
        if (ch <= ' ' || ch > '~' || ch == '/')
            return -1;
    *key = static_cast<char>(toupper(static_cast<unsigned char>(entry[0])));
    *code = c;
    return 0;
}

/* The row of an option's name, or NROWS. */
static size_t row_of(const std::string &name)
{
    // Names are compared in full, so the abbreviations getopt_long takes on the command line are
    // not known here or in the options file.
    for (size_t i = 0; i < NROWS; i++)
        if (name == rows[i].name)
            return i;
    return NROWS;
}

// An override wins over the table. The pointer may lead into overrides, so it holds only until
// that row's default is set again.
static const char *default_of(size_t i) { return overridden[i] ? overrides[i].c_str() : rows[i].def; }

void options_set_default(const char *name, const std::string &value)
{
    // Call this before options_parse, which applies the defaults as its first step. A name not in
    // the table is ignored.
    size_t i = row_of(name);
    if (i < NROWS) {
        overrides[i] = value;
        overridden[i] = 1;
    }
}

/* What a value of row r must look like, for the message that refuses one. */
static std::string wanted(const option_row &r)
{
    switch (r.kind) {
    case OK_COUNT:
        return "a number from " + std::to_string(r.min) + " to " + std::to_string(r.max);
    case OK_SECONDS:
        // The bounds are in milliseconds and the message in seconds: a min of 1 reads as "above
        // 0", and DAY_MS as 86400.
        return "seconds, " + std::string(r.min > 0 ? "above 0" : "0") + " to " + std::to_string(r.max / 1000);
    case OK_ADDRESS:
        return "ADDR:PORT";
    case OK_NETWORK:
        return "ADDRESS[/PREFIX], a numeric address ([IPv6] in brackets or plain) and its bits that must match";
    case OK_DOOR_CODE:
        return "KEY=CODE, KEY a letter or digit and CODE a word of up to " + std::to_string(DOOR_CODE_MAX) +
               " characters";
    case OK_NUMERIC:
        return "a numeric IPv4 or IPv6 address";
    // set_value refuses no text for the kinds left over, so they need no closer description.
    default:
        return "a value";
    }
}

/* Store text as row i's value. Returns 0, or -1 when it is not one. */
static int set_value(host_options *o, size_t i, const char *text)
{
    const option_row &r = rows[i];
    // The kind of the row tells which type lies behind this pointer; each case casts to its own.
    void *t = r.field(o);
    char *end;
    switch (r.kind) {
    case OK_FLAG:
        *static_cast<int *>(t) = 1;
        return 0;
    case OK_COUNT: {
        long v = strtol(text, &end, 10);
        // end == text catches an empty value and *end one with a tail, such as "8x". A number too
        // big for a long comes back as the nearest limit and fails the range test, so the cast to
        // int below it loses nothing.
        if (end == text || *end != 0 || v < r.min || v > r.max)
            return -1;
        *static_cast<int *>(t) = static_cast<int>(v);
        return 0;
    }
    case OK_SECONDS: {
        double v = strtod(text, &end);
        // !(v >= 0) is also true for NaN, which v < 0 would let through. The upper bound is tested
        // before the multiplication, so infinity and huge values never reach the conversion to an
        // integer.
        if (end == text || *end != 0 || !(v >= 0) || v > static_cast<double>(r.max) / 1000)
            return -1;
        // 1.5 gives 1500. The lower bound is tested after the rounding, so 0.0004, which becomes
        // 0, is refused where min is 1.
        int64_t ms = static_cast<int64_t>(std::llround(v * 1000));
        if (ms < r.min)
            return -1;
        *static_cast<int64_t *>(t) = ms;
        return 0;
    }
    case OK_TEXT:
        *static_cast<std::string *>(t) = text;
        return 0;
    case OK_LIST:
        static_cast<std::vector<std::string> *>(t)->push_back(text);
        return 0;
    case OK_ADDRESS:
        // The endpoint is written only when the whole text is good, so a refused value leaves the
        // earlier one in place.
        return parse_endpoint(text, static_cast<endpoint *>(t));
    case OK_NETWORK: {
        net_range r;
        std::string why;
        if (net_range_parse(text, &r, &why) != 0)
            return -1;
        // Stored already parsed, unlike the other lists, which keep the text.
        static_cast<std::vector<net_range> *>(t)->push_back(r);
        return 0;
    }
    case OK_DOOR_CODE: {
        char key;
        std::string code;
        if (door_code_split(text, &key, &code) != 0)
            return -1;
        // The split above serves only as a test. The entry is kept as typed, so a reader of the
        // list has to split it again, which also makes the key upper case.
        static_cast<std::vector<std::string> *>(t)->push_back(text);
        return 0;
    }
    case OK_NUMERIC: {
        auto *list = static_cast<std::vector<std::string> *>(t);
        // Room for the larger of the two families; only the result of the parse matters, not the
        // bytes.
        unsigned char bin[sizeof(struct in6_addr)];
        if (inet_pton(AF_INET, text, bin) != 1 && inet_pton(AF_INET6, text, bin) != 1)
            return -1;
        if (list_defaulted[i])
            list->clear();
        list_defaulted[i] = 0;
        list->push_back(text);
        return 0;
    }
    }
    return -1;
}

/* Apply row i's default: a list of numeric addresses is split at ','. */
static void set_default(host_options *o, size_t i, const char *text)
{
    if (rows[i].kind != OK_NUMERIC) {
        set_value(o, i, text);
        return;
    }
    std::string all = text;
    for (size_t at = 0; at <= all.size();) {
        size_t comma = all.find(',', at);
        std::string one = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        set_value(o, i, one.c_str());
        at = comma == std::string::npos ? all.size() + 1 : comma + 1;
    }
    // This has to come after the loop, since set_value clears the mark with each address. Set
    // earlier, it would be gone by now, and the first value given would join the default instead
    // of replacing it.
    list_defaulted[i] = 1;
}

static std::string trim(const std::string &s)
{
    // '\r' is among the blanks so that a file with CRLF line ends reads the same. Blanks inside
    // the text stay.
    size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

/* Longest line the options file may have. */
constexpr size_t CONFIG_LINE_MAX = 1024;

/* Apply one line of the options file. Returns 0, or -1 with why. */
static int config_line(host_options *o, const std::string &text, std::string *why)
{
    // The first '=' divides the line, so a value may hold more of them: "door-code = D=chess"
    // gives the value "D=chess".
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *why = "no '=' in the line";
        return -1;
    }
    std::string name = trim(text.substr(0, eq)), value = trim(text.substr(eq + 1));
    size_t i = row_of(name);
    if (i == NROWS || rows[i].help == nullptr) {
        *why = "unknown option '" + name + "'";
        return -1;
    }
    // Tested before anything is stored, so such a line changes no option.
    for (const char *only : COMMAND_LINE_ONLY)
        if (name == only) {
            *why = name + " belongs on the command line";
            return -1;
        }
    if (rows[i].kind == OK_FLAG) {
        // The file can switch a flag off as well as on, while on the command line a flag takes no
        // argument and can only switch it on.
        if (value != "yes" && value != "no") {
            *why = name + " takes yes or no";
            return -1;
        }
        *static_cast<int *>(rows[i].field(o)) = value == "yes";
        return 0;
    }
    if (set_value(o, i, value.c_str()) != 0) {
        *why = name + " takes " + wanted(rows[i]);
        return -1;
    }
    return 0;
}

/* Read the options file at path: blank lines and '#' lines are skipped.
 * Returns 0 (also when a file that need not be there is missing), or -1. */
static int read_config(const std::string &path, int required, host_options *o, std::string *why)
{
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        // A missing file is an error only when the command line named it. Any other failure, such
        // as a file that may not be read, is reported for the default path too.
        if (!required && errno == ENOENT)
            return 0;
        *why = "cannot read the options file " + path + ": " + strerror(errno);
        return -1;
    }
    char *buf = nullptr;
    size_t room = 0;
    ssize_t len;
    int n = 0, rc = 0;
    // getline allocates buf and grows it as needed, so it is freed once, after the loop. The first
    // bad line ends the reading, but the lines before it have already been applied to o.
    while (rc == 0 && (len = getline(&buf, &room, fp)) != -1) {
        n++;
        std::string text(buf, static_cast<size_t>(len));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // The length is taken without the newline but with the blanks around the text, and comment
        // lines are held to it too.
        if (text.size() > CONFIG_LINE_MAX) {
            *why = "a line longer than " + std::to_string(CONFIG_LINE_MAX) + " characters";
            rc = -1;
        } else if (text.find('\0') != std::string::npos) {
            /* A NUL would end the text early and leave the rest unread. */
            *why = "a NUL byte in the line";
            rc = -1;
        } else {
            text = trim(text);
            if (!text.empty() && text[0] != '#')
                rc = config_line(o, text, why);
        }
        // Puts the place before the reason, as in "host.conf:3: no '=' in the line".
        if (rc != 0)
            *why = path + ":" + std::to_string(n) + ": " + *why;
    }
    free(buf);
    fclose(fp);
    return rc;
}

/* The long options of the table, as getopt_long takes them. */
static std::vector<struct option> long_options()
{
    std::vector<struct option> longopts;
    // The value is the index plus one, which keeps 0 out of what getopt_long returns;
    // options_parse subtracts the one again.
    for (size_t i = 0; i < NROWS; i++)
        longopts.push_back({rows[i].name, rows[i].kind == OK_FLAG ? no_argument : required_argument, nullptr,
                            static_cast<int>(i) + 1});
    // getopt_long finds the end of the array by this entry of zeros.
    longopts.push_back({nullptr, 0, nullptr, 0});
    return longopts;
}

/* The options file the command line names, found as getopt_long finds the
 * option (an abbreviation such as --conf=FILE included), or the default
 * one. Returns whether the command line named one. */
static int config_given(int argc, char **argv, const std::vector<struct option> &longopts, std::string *path)
{
    int given = 0, c;
    size_t config_row = row_of("config");
    // The arguments are scanned twice, here and in options_parse, and getopt keeps its place in
    // globals, so each scan starts by resetting optind. opterr at 0 keeps getopt from printing
    // messages of its own.
    optind = 1;
    opterr = 0;
    // Errors are passed over here, as the second scan meets them again and reports them. When the
    // option is repeated, the last path wins.
    while ((c = getopt_long(argc, argv, ":", longopts.data(), nullptr)) != -1)
        if (c > 0 && static_cast<size_t>(c - 1) == config_row) {
            *path = optarg;
            given = 1;
        }
    return given;
}

int options_parse(int argc, char **argv, host_options *o, std::string *why)
{
    *o = host_options{};
    // Values are applied in the order default, options file, command line. For a single value the
    // later one overwrites the earlier; for a list it is added.
    for (size_t i = 0; i < NROWS; i++) {
        list_defaulted[i] = 0;
        if (default_of(i) != nullptr)
            set_default(o, i, default_of(i));
    }
    std::vector<struct option> longopts = long_options();
    // The table has no default for "config", so this path is empty unless options_set_default gave
    // one, and then no file is read.
    std::string config = o->config_file;
    int required = config_given(argc, argv, longopts, &config);
    // The file is read between the defaults and the command line, which is why its path had to be
    // found in a scan of its own.
    if (!config.empty() && read_config(config, required, o, why) != 0)
        return -1;

    optind = 1;
    opterr = 0;
    // The marks are static, so those of an earlier parse are cleared first.
    for (int &given : on_command_line)
        given = 0;
    int c;
    // The leading ':' in the option string makes getopt_long return ':' for a missing value, which
    // is how it is told from the '?' of an unknown option.
    while ((c = getopt_long(argc, argv, ":", longopts.data(), nullptr)) != -1) {
        if (c == '?') {
            *why = std::string("unknown option ") + argv[optind - 1];
            return -1;
        }
        if (c == ':') {
            *why = std::string(argv[optind - 1]) + " takes a value";
            return -1;
        }
        size_t i = static_cast<size_t>(c - 1);
        on_command_line[i] = 1;
        // optarg is null for a flag, which is fine because set_value does not look at the text for
        // OK_FLAG.
        if (set_value(o, i, optarg) != 0) {
            *why = std::string("--") + rows[i].name + " takes " + wanted(rows[i]);
            return -1;
        }
    }
    // getopt_long moves words that are no options to the end of argv, so one is found here
    // wherever it stood.
    if (optind < argc) {
        *why = std::string("unexpected argument ") + argv[optind];
        return -1;
    }
    return 0;
}

int options_given(const char *name)
{
    size_t i = row_of(name);
    // True only for the command line: an option set in the file or by its default gives 0, and so
    // does an unknown name.
    return i < NROWS && on_command_line[i];
}

void options_usage(FILE *to)
{
    fprintf(to, "usage: vantord [options]\n");
    for (const option_row &r : rows) {
        if (r.help == nullptr)
            continue;
        std::string head = std::string("--") + r.name + (r.arg != nullptr ? std::string(" ") + r.arg : "");
        // Only counts show their bounds, so "lines" prints as "lines to run, 1 to 64 (default 8)".
        std::string range = r.kind == OK_COUNT ? ", " + std::to_string(r.min) + " to " + std::to_string(r.max) : "";
        // r refers into rows, so the difference of the addresses is its index. default_of is asked
        // rather than r.def, so that the text shows a default set by options_set_default.
        const char *d = default_of(static_cast<size_t>(&r - rows));
        std::string def = d != nullptr ? " (default " + std::string(d) + ")" : "";
        // The name and argument are padded to 26 columns; a longer one is not cut but pushes its
        // help text to the right.
        fprintf(to, "  %-26s %s%s%s\n", head.c_str(), r.help, range.c_str(), def.c_str());
    }
}
