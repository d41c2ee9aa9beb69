/*
 * match.cpp - whether a typed line is the answer: the exact match, letter
 * case aside, and the lenient one, which compares the line and the answer
 * as people spell them, folded, and forgives one slip in a long answer.
 */
#include "qvxt.h"

#include "utf8.h"

#include <cstring>
#include <strings.h>

/* Characters the lenient match leaves out, besides a decimal point and a
 * minus sign before a number. */
static const char LEFT_OUT[] = " .,'\"-:;!?";

/* Words left out of the start of a line when more follows. */
static const char *const ARTICLES[] = {"the", "an", "a"};

/* The shortest folded answer that forgives a slip. */
static const int SLIP_MIN_LETTERS = 6;

/* Bytes that are not well-formed UTF-8 fold to a code of their own, above
 * every character, so each matches only itself. */
static const uint32_t STRAY_BYTE = 0x110000;

/* Room for a line folded for case and marks, before the words are taken
 * apart: no character gives more than one code point per byte. */
static const int LETTERS_ROOM = TYPED_MAX + 1;

static int is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

static int is_ascii_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Fold the letters of text into out (room code points): letter case by the
 * simple case folding, Latin letters with marks as their base letters (a
 * mark written apart after a letter goes), typographic punctuation as ASCII,
 * and a tab as a space. Returns the count, or -1 when it does not fit. */
static int fold_letters(const char *text, uint32_t *out, int room)
{
    size_t n = strlen(text), at = 0;
    int count = 0;

    while (at < n) {
        uint32_t c;
        char letters[3];
        int len = utf8_decode(text + at, n - at, &c);

        if (len < 0) {
            c = STRAY_BYTE + (unsigned char)text[at];
            len = 1;
        }
        at += (size_t)len;
        if (is_combining_mark(c) && count > 0 && is_ascii_letter(out[count - 1]))
            continue;
        c = fold_case(c);
        int k = latin_base(c, letters);
        if (k == 0) {
            char p = plain_punctuation(c);
            if (p != 0)
                c = (uint32_t)p;
            else if (c == '\t')
                c = ' ';
        }
        if (count + (k > 0 ? k : 1) > room)
            return -1;
        if (k == 0)
            out[count++] = c;
        for (int i = 0; i < k; i++)
            out[count++] = (uint32_t)(letters[i] | 0x20);
    }
    return count;
}

/* The length of the article that begins the n code points at s, followed by
 * a space and more, or 0. */
static int article_at(const uint32_t *s, int n)
{
    for (const char *a : ARTICLES) {
        int len = (int)strlen(a), i;
        for (i = 0; i < len && i < n && s[i] == (uint32_t)a[i]; i++) {
        }
        if (i < len || i >= n || s[i] != ' ')
            continue;
        while (i < n && s[i] == ' ')
            i++;
        if (i < n)
            return i;
    }
    return 0;
}

int fold_answer(const char *text, uint32_t *out, int room)
{
    uint32_t s[LETTERS_ROOM];
    int n = fold_letters(text, s, LETTERS_ROOM), i = 0, count = 0;

    if (n < 0)
        return -1;
    while (i < n && s[i] == ' ')
        i++;
    i += article_at(s + i, n - i);
    for (int start = i; i < n; i++) {
        uint32_t c = s[i];
        int next_digit = i + 1 < n && is_digit(s[i + 1]);
        if (c == '&') {
            if (count + 3 > room)
                return -1;
            out[count++] = 'a';
            out[count++] = 'n';
            out[count++] = 'd';
            continue;
        }
        if (c < 0x80 && strchr(LEFT_OUT, (int)c) != nullptr) {
            int decimal_point = c == '.' && i > start && is_digit(s[i - 1]) && next_digit;
            int minus = c == '-' && next_digit && (i == start || s[i - 1] == ' ');
            if (!decimal_point && !minus)
                continue;
        }
        if (count + 1 > room)
            return -1;
        out[count++] = c;
    }
    return count;
}

/* Whether the n folded code points at s are a number: digits, with a
 * decimal point or a minus sign. */
static int is_number(const uint32_t *s, int n)
{
    int digits = 0;

    for (int i = 0; i < n; i++) {
        if (is_digit(s[i]))
            digits++;
        else if (s[i] != '.' && s[i] != '-')
            return 0;
    }
    return digits > 0;
}

/* Whether b is a (na code points) with one slip that touches no digit: one
 * character left out, added or changed, or two neighbours swapped. a and b
 * differ. */
static int one_slip(const uint32_t *a, int na, const uint32_t *b, int nb)
{
    int i = 0;

    while (i < na && i < nb && a[i] == b[i])
        i++;
    if (na == nb) {
        if (i + 1 < na && a[i] == b[i + 1] && a[i + 1] == b[i] && !is_digit(a[i]) && !is_digit(a[i + 1]) &&
            memcmp(a + i + 2, b + i + 2, sizeof *a * (size_t)(na - i - 2)) == 0)
            return 1;
        return !is_digit(a[i]) && !is_digit(b[i]) && memcmp(a + i + 1, b + i + 1, sizeof *a * (size_t)(na - i - 1)) == 0;
    }
    if (nb == na + 1)
        return !is_digit(b[i]) && memcmp(a + i, b + i + 1, sizeof *a * (size_t)(na - i)) == 0;
    if (na == nb + 1)
        return !is_digit(a[i]) && memcmp(a + i + 1, b + i, sizeof *a * (size_t)(nb - i)) == 0;
    return 0;
}

int lenient_match(const char *answer_text, const char *typed)
{
    uint32_t a[FOLD_MAX], b[FOLD_MAX];
    int na = fold_answer(answer_text, a, FOLD_MAX), nb;

    /* An answer that folds to nothing, all punctuation, must be typed as it
     * stands. */
    if (na <= 0)
        return strcasecmp(typed, answer_text) == 0;
    nb = fold_answer(typed, b, FOLD_MAX);
    if (nb < 0)
        return 0;
    if (na == nb && memcmp(a, b, sizeof *a * (size_t)na) == 0)
        return 1;
    return na >= SLIP_MIN_LETTERS && !is_number(a, na) && one_slip(a, na, b, nb);
}

int answer_taken(const char *typed)
{
    if (settings.answer_match == ANSWER_LENIENT)
        return lenient_match(answer_spelling, typed);
    return strcasecmp(typed, answer) == 0;
}
