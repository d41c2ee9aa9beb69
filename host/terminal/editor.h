/*
 * editor.h - the line a caller is typing, and what they see of it: the host
 * echoes, so the caller's keys come back as the editor says. The cursor moves
 * inside the line, and the lines typed before come back with the arrows.
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_EDITOR_H
#define HOST_TERMINAL_EDITOR_H

#include "terminal/keys.h"

#include <cstddef>
#include <deque>
#include <string>

/* The longest line a caller can type, in bytes, at a prompt that sets no
 * limit of its own. */
constexpr int MAX_TYPED = 999;

/* How many typed lines the arrows bring back. */
constexpr size_t RECALL_MAX = 20;

enum echo_mode { ECHO_ON, ECHO_OFF, ECHO_MASKED };

/* The lines typed at one place (the menus, a door), which the arrows bring
 * back there and nowhere else. */
struct history {
    std::deque<std::string> lines; /* oldest first, at most RECALL_MAX */
};

struct editor {
    std::string text;
    echo_mode echo;
    size_t limit;      /* the longest line the prompt takes, in bytes; 0: MAX_TYPED */
    size_t pos;        /* the cursor: a byte offset into text, at a character's start */
    history *past;     /* where finished lines are kept and the arrows look; null for none */
    size_t back;       /* how many lines back the arrows have gone, 0 for the line being typed */
    std::string draft; /* the line being typed when browsing began */
};

/* Apply one key (for KEY_CHAR, the character the reader holds); what the
 * caller should see goes to echo. Returns 1 when a line is finished: it is
 * then in done, and the editor is empty again. Only lines typed with echo
 * on are kept, and only in a history, so a password never is. */
int editor_key(editor *e, key_kind k, const keyreader *r, std::string *echo, std::string *done);

/* Keep finished lines in h from now on and browse h (null: none); taking
 * another history starts again from the line being typed. */
void editor_use_history(editor *e, history *h);

/* What the caller sees of the text typed so far: the text, stars, or nothing. */
std::string editor_shown(const editor *e);

/* The characters shown before the cursor. */
size_t editor_cursor(const editor *e);

/* Empty the line, keeping the kept lines and the echo mode. */
void editor_clear(editor *e);

#endif
