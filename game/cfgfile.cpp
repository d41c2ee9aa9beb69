/* The game's optional settings file qvxt.cfg. */
#include "cfgfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

// cfg_defaults copies this with no length check, so the name and its NUL must fit in CFG_NAME_SIZE
// bytes.
static const char DEFAULT_OPERATOR[] = "Fox Hunter";
static const unsigned char DEFAULT_KEY[KEY_SIZE] = {0x6b, 0x1d, 0xe4, 0x93};

/* Longest line kept, newline and NUL included; longer lines are bad lines. */
static constexpr int CFG_LINE_SIZE = 256;
// Holds the longest report whole: 400 bytes of path, 255 of reason, the line number and the fixed
// words.
static constexpr int CFG_MESSAGE_SIZE = 768;

void cfg_defaults(qvxt_cfg *cfg)
{
    // Zeroing is what turns reveal_answer and catch_up off; a setting whose default is not zero
    // needs its own line below.
    memset(cfg, 0, sizeof *cfg);
    strcpy(cfg->operator_name, DEFAULT_OPERATOR);
    memcpy(cfg->key, DEFAULT_KEY, KEY_SIZE);
    cfg->answer_match = ANSWER_EXACT;
}

/* The value 0 .. 15 of a hex digit, or -1. */
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int parse_key_hex(const char *text, unsigned char *key)
{
    // The digits are gathered here first, so a bad one halfway through leaves the caller's key
    // untouched.
    unsigned char bytes[KEY_SIZE];

    if (strlen(text) != 2 * KEY_SIZE)
        return -1;
    for (int i = 0; i < KEY_SIZE; i++) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        // The first digit of a pair is the high half: "a5" gives 10 << 4 | 5, which is 0xa5.
        bytes[i] = (unsigned char)(hi << 4 | lo);
    }
    memcpy(key, bytes, KEY_SIZE);
    return 0;
}

/* Cut blanks from both ends of s in place; returns the first kept byte. */
static char *trim(char *s)
{
    size_t len;

    while (*s == ' ' || *s == '\t')
        s++;
    len = strlen(s);
    // This also removes the line ending that fgets keeps. The cast matters because isspace is
    // undefined for negative char values.
    while (len > 0 && isspace((unsigned char)s[len - 1]))
        s[--len] = '\0';
    return s;
}

/* The switches of the file, each a yes or a no. */
static const struct {
    const char *key;
    int qvxt_cfg::*field;
} cfg_switches[] = {
    {"reveal_answer", &qvxt_cfg::reveal_answer},
    {"catch_up", &qvxt_cfg::catch_up},
};

/* Apply one line that is neither blank nor a comment. Returns 0, or -1 with
 * the reason the line is bad in why. */
static int apply_line(char *line, qvxt_cfg *cfg, char *why, size_t why_size)
{
    // The split is at the first '=', so a value may itself contain '='.
    char *eq = strchr(line, '='), *key, *value;

    if (eq == nullptr) {
        snprintf(why, why_size, "no '=' in the line");
        return -1;
    }
    *eq = '\0';
    key = trim(line);
    value = trim(eq + 1);
    if (strcmp(key, "operator") == 0) {
        // A name of 31 characters passes and one of 32 does not, which leaves room for the NUL
        // that strcpy writes.
        if (*value == '\0' || strlen(value) >= (size_t)CFG_NAME_SIZE) {
            snprintf(why, why_size, "operator needs a name of 1 to %d characters", CFG_NAME_SIZE - 1);
            return -1;
        }
        strcpy(cfg->operator_name, value);
        return 0;
    }
    if (strcmp(key, "question_key") == 0) {
        if (parse_key_hex(value, cfg->key) < 0) {
            snprintf(why, why_size, "question_key needs 8 hex digits");
            return -1;
        }
        return 0;
    }
    if (strcmp(key, "answer_match") == 0) {
        if (strcmp(value, "exact") != 0 && strcmp(value, "lenient") != 0) {
            snprintf(why, why_size, "answer_match needs exact or lenient");
            return -1;
        }
        // Only the two accepted words get this far, so the first letter tells them apart.
        cfg->answer_match = value[0] == 'l' ? ANSWER_LENIENT : ANSWER_EXACT;
        return 0;
    }
    for (const auto &sw : cfg_switches) {
        if (strcmp(key, sw.key) != 0)
            continue;
        if (strcmp(value, "yes") == 0 || strcmp(value, "no") == 0) {
            cfg->*sw.field = value[0] == 'y';
            return 0;
        }
        snprintf(why, why_size, "%s needs yes or no", sw.key);
        return -1;
    }
    snprintf(why, why_size, "unknown key '%.64s'", key);
    return -1;
}

// Lines take effect in file order: a repeated key takes its last good value, and a bad line leaves
// the earlier one standing.
int read_cfg(const char *path, qvxt_cfg *cfg, void (*report)(const char *msg))
{
    char line[CFG_LINE_SIZE], why[CFG_LINE_SIZE], msg[CFG_MESSAGE_SIZE];
    FILE *fp;
    int lineno = 0;

    cfg_defaults(cfg);
    fp = fopen(path, "r");
    if (fp == nullptr)
        return errno == ENOENT ? 0 : -1;
    while (fgets(line, sizeof line, fp) != nullptr) {
        char *text;
        int status;

        lineno++;
        // A last line without a newline is still accepted, because fgets has then reached the end
        // of the file.
        if (strchr(line, '\n') == nullptr && !feof(fp)) {
            int c;
            // Drop the rest of the long line, or its tail would be parsed as a line of its own and
            // later line numbers would be off.
            while ((c = getc(fp)) != EOF && c != '\n')
                ;
            snprintf(why, sizeof why, "line longer than %d characters", CFG_LINE_SIZE - 2);
            status = -1;
        } else {
            text = trim(line);
            if (*text == '\0' || *text == '#')
                continue;
            status = apply_line(text, cfg, why, sizeof why);
        }
        if (status < 0) {
            snprintf(msg, sizeof msg, "%.400s:%d: %s; line ignored", path, lineno, why);
            report(msg);
        }
    }
    // fgets returns null both at the end and on a read error. After an error, cfg keeps the lines
    // already applied.
    if (ferror(fp)) {
        // fclose may change errno, which the caller is promised.
        int saved = errno;
        fclose(fp);
        errno = saved;
        return -1;
    }
    fclose(fp);
    return 1;
}
