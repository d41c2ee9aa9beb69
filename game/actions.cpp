/*
 * actions.cpp - the action commands of the action file qvxt.act: loading
 * them, carrying one out, and listing their keywords.
 */
#include "qvxt.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

static const char ACTION_FILE[] = "qvxt.act";
static_assert(sizeof ACTION_FILE - 1 <= DATA_NAME_MAX, "the action file's name fits behind the data directory");

/* An action is a keyword and five texts. */
static const int ACTION_TEXTS = 6;

/* The file is read in pieces of at most 79 characters. */
static const int PIECE_SIZE = 80;

/* An action looks at no more of a typed line than this. */
static const int LINE_COPY = 78;

/* The keyword list: columns of 18 characters, four to a row. */
static const int COLUMN_WIDTH = 18;
static const int COLUMNS_PER_ROW = 4;

/* A name formatted into a template is at most this long. */
static const int LONGEST_NAME = PLAYER_NAME_SIZE - 1;

static const char NO_ACTIONS[] = "\x1b[0;1;33mNo action commands active now.\r\x1b[0m";
static const char ACTIONS_HEADER[] = "\x1b[0;1;33mAction commands currently active :\x1b[31m\r";
static const char LIST_END[] = "\r\x1b[0m";
static const char NOT_HERE[] = "\x1b[0;1;31m'\x1b[33m%s\x1b[31m'\x1b[33m is not in TRIVIA now.\x1b[0m\r";

/* The templates, by their place in an action: how many names each is
 * formatted with and the buffer it is formatted in. The keyword and the
 * solo actor's text are no formats. */
static const struct {
    int names;
    int room;
} TEMPLATES[ACTION_TEXTS] = {
    {0, 0},            /* keyword */
    {0, 0},            /* solo_actor_text */
    {1, OUT_TEXT_SIZE}, /* solo_room_text */
    {1, CB_SIZE},      /* target_text */
    {1, CB_SIZE},      /* actor_text */
    {2, CB_SIZE},      /* room_text */
};

action_entry *action;

/* Read the next text of the action file into dst (size bytes): its lines
 * joined where a line ends in a backslash, comment lines left out. Returns
 * its length; 0 when an empty line or the end of the file comes where the
 * text should begin; -1 when the text is longer than size - 1 characters,
 * in which case the whole text has been read and dst holds its start. */
int readactfile(FILE *fp, char *dst, int size)
{
    char piece[PIECE_SIZE];
    size_t len = 0;
    int too_long = 0;

    dst[0] = '\0';
    while (fgets(piece, PIECE_SIZE, fp) != nullptr) {
        if (piece[0] == '#')
            continue;
        size_t n = strlen(piece);
        if (n > 0 && piece[n - 1] == '\n')
            piece[--n] = '\0';
        if (n == 0)
            break;
        int more = piece[n - 1] == '\\';
        if (more)
            piece[--n] = '\0';
        if (!too_long && len + n < (size_t)size) {
            memcpy(dst + len, piece, n + 1);
            len += n;
        } else {
            too_long = 1;
        }
        if (!more)
            break;
    }
    return too_long ? -1 : (int)len;
}

/* Why a template is unfit to be formatted with names names in a buffer of
 * room bytes: a conversion other than "%s" or "%%", more "%s" than names, or
 * a result that longest names could make too long. Null when it is fit. */
static const char *template_fault(const char *tmpl, int names, int room)
{
    int strings = 0;
    size_t longest = 0;

    for (const char *p = tmpl; *p != '\0'; p++) {
        if (*p != '%') {
            longest++;
            continue;
        }
        p++;
        if (*p == 's') {
            strings++;
            longest += LONGEST_NAME;
        } else if (*p == '%') {
            longest++;
        } else {
            return "a conversion other than %s";
        }
    }
    if (strings > names)
        return "more %s than names";
    return longest < (size_t)room ? nullptr : "a text too long";
}

/* Free the texts of an action that was not kept. */
static void free_texts(char **texts)
{
    for (int i = 0; i < ACTION_TEXTS; i++)
        free(texts[i]);
}

/* Read one action's six texts into texts, each in memory of its own, the
 * last five with their "\r". Returns the number read (fewer than six when
 * an empty text ended the file), or -1 when memory ran out; *why then names
 * a text too long for its buffer, else it is null. */
static int read_action(FILE *fp, char **texts, const char **why)
{
    int got;

    *why = nullptr;
    for (got = 0; got < ACTION_TEXTS; got++) {
        int n = readactfile(fp, out_text, OUT_TEXT_SIZE - 1);
        if (n == 0)
            break;
        if (n < 0)
            *why = "a text too long";
        else if (got > 0)
            strcat(out_text, "\r");
        texts[got] = strdup(out_text);
        if (texts[got] == nullptr)
            return -1;
    }
    return got;
}

/* Load the action file of the data directory into the list action, the last
 * action of the file at its head. A missing file gives no actions; loading
 * stops at the first empty text or when memory runs out, keeping the actions
 * before. An action whose templates are unfit is refused with one BBS log
 * line and the rest of the file loads. */
void load_actions()
{
    char name[PATH_SIZE];
    FILE *fp;

    action = nullptr;
    if (data_file_name(name, ACTION_FILE) < 0 || (fp = fopen(name, "r")) == nullptr)
        return;
    for (;;) {
        char *texts[ACTION_TEXTS] = {};
        const char *why;
        int got = read_action(fp, texts, &why);
        if (got < ACTION_TEXTS) {
            free_texts(texts);
            break;
        }
        for (int i = 0; i < ACTION_TEXTS && why == nullptr; i++)
            if (TEMPLATES[i].room != 0)
                why = template_fault(texts[i], TEMPLATES[i].names, TEMPLATES[i].room);
        if (why != nullptr) {
            send_lprintf("Action '%.*s' of %s refused: %s", LINE_COPY, texts[0], ACTION_FILE, why);
            free_texts(texts);
            continue;
        }
        action_entry *e = static_cast<action_entry *>(malloc(sizeof *e));
        if (e == nullptr) {
            free_texts(texts);
            break;
        }
        e->keyword = texts[0];
        e->solo_actor_text = texts[1];
        e->solo_room_text = texts[2];
        e->target_text = texts[3];
        e->actor_text = texts[4];
        e->room_text = texts[5];
        e->next = action;
        action = e;
    }
    fclose(fp);
}

/* The rest of an action line without a leading "at ", "for " or "to ". */
static char *after_preposition(char *rest)
{
    static const char *const words[] = {"at ", "for ", "to "};

    for (const char *w : words) {
        size_t n = strlen(w);
        if (strncasecmp(rest, w, n) == 0)
            return rest + n;
    }
    return rest;
}

/* Carry out the action named by the first word of line for the player on
 * line who: alone, or at the player the rest of the line names. Returns 1
 * when the first word is an action keyword (a target that is not in the
 * game is answered), 0 when it is not. The templates were checked when they
 * were loaded, so they are formatted with the names they expect. */
int check_action(const char *line)
{
    char copy[LINE_COPY + 1];
    size_t n = strnlen(line, LINE_COPY);
    char *word, *rest = nullptr, *p;
    action_entry *e;
    int t;

    memcpy(copy, line, n);
    copy[n] = '\0';
    word = copy + strspn(copy, " ,");
    if (*word == '\0')
        return 0;
    p = word + strcspn(word, " ,");
    if (*p != '\0') {
        *p++ = '\0';
        if (*p != '\0')
            rest = after_preposition(p);
    }
    for (e = action; e != nullptr && strcasecmp(e->keyword, word) != 0; e = e->next) {
    }
    if (e == nullptr)
        return 0;

    if (rest == nullptr || *rest == '\0') {
        transmit(who, e->solo_actor_text);
        snprintf(out_text, OUT_TEXT_SIZE, e->solo_room_text, player[who].name);
        my_broadcast(out_text, who, -1);
        return 1;
    }
    for (t = 0; t < numlines; t++)
        if (player[t].name[0] != '\0' && strcasecmp(player[t].name, rest) == 0)
            break;
    if (t == numlines) {
        snprintf(cb, CB_SIZE, NOT_HERE, rest);
        transmit(who, cb);
        return 1;
    }
    snprintf(cb, CB_SIZE, e->actor_text, player[t].name);
    transmit(who, cb);
    snprintf(cb, CB_SIZE, e->target_text, player[who].name);
    transmit(t, cb);
    snprintf(cb, CB_SIZE, e->room_text, player[who].name, player[t].name);
    my_broadcast(cb, who, t);
    return 1;
}

/* Show the player on line who the action keywords, the last action of the
 * file first, in columns of 18 characters, four to a row. */
void show_actions_()
{
    int columns = 0;
    size_t used = 0;

    if (action == nullptr) {
        transmit(who, NO_ACTIONS);
        return;
    }
    transmit(who, ACTIONS_HEADER);
    for (const action_entry *e = action; e != nullptr; e = e->next) {
        snprintf(cb2, CB2_SIZE, "%-*.*s", COLUMN_WIDTH, COLUMN_WIDTH, e->keyword);
        memcpy(cb + used, cb2, COLUMN_WIDTH);
        used += COLUMN_WIDTH;
        if (++columns == COLUMNS_PER_ROW) {
            cb[used] = '\r';
            cb[used + 1] = '\0';
            transmit(who, cb);
            used = 0;
            columns = 0;
        }
    }
    memcpy(cb + used, LIST_END, sizeof LIST_END);
    transmit(who, cb);
}
