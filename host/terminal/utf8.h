/*
 * utf8.h - the UTF-8 rules the host holds callers' text to: well-formed
 * sequences only (no overlong forms, no surrogates, nothing past U+10FFFF).
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_UTF8_H
#define HOST_TERMINAL_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

/* The length of the sequence a lead byte starts (1 to 4), or 0 for a byte
 * that starts none. */
int utf8_lead_length(unsigned char lead);

/* Whether the byte may follow the bytes of a sequence so far (have bytes,
 * the first of them lead): continuation bytes, with the lead's limits on
 * the second byte that keep out overlong forms and surrogates. */
int utf8_may_follow(unsigned char lead, int have, unsigned char next);

/* Decode s from offset *at: the code point, with *at moved past it; -1
 * (and *at moved by one) for a malformed sequence. */
int32_t utf8_next(const std::string &s, size_t *at);

/* The number of characters of well-formed s. */
size_t utf8_chars(const std::string &s);

/* Whether s is well-formed UTF-8. */
int utf8_valid(const std::string &s);

/* The start of the last character of s, for erasing it. */
size_t utf8_last_start(const std::string &s);

#endif
