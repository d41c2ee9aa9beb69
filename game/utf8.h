/* UTF-8, as the question file and the typed lines hold it: one decoder for
 * the daemon and the tools. */
#ifndef QVXT_UTF8_H
#define QVXT_UTF8_H

#include <cstddef>
#include <cstdint>

/* Decode the character at s, of which n bytes (at least 1) are there. Returns
 * its length in bytes, 1 to 4, with *cp set; or -1 when the bytes there are
 * not well-formed UTF-8 (a stray continuation byte, a cut sequence, an
 * overlong form, a surrogate, or past U+10FFFF), *cp then being the first
 * byte, which a reader takes as a character of its own. */
int utf8_decode(const char *s, size_t n, uint32_t *cp);

/* The offset of the first byte of text (n bytes) that does not begin
 * well-formed UTF-8, or -1 when all of it is. */
long utf8_check(const char *text, size_t n);

#endif
