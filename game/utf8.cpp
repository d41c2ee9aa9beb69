/* UTF-8 decoding. */
#include "utf8.h"

// Takes the sequence length, the payload bits and the least value allowed from the lead byte, then
// adds six bits for each continuation byte. utf8_check walks a text with it, stepping by each
// returned length until a decode fails.
int utf8_decode(const char *s, size_t n, uint32_t *cp)
{
    const unsigned char *p = (const unsigned char *)s;
    uint32_t c = p[0], least;
    int len;

    *cp = c;
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        c &= 0x1f;
        least = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        c &= 0x0f;
        least = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        c &= 0x07;
        least = 0x10000;
    } else {
        return -1;
    }
    if (n < (size_t)len)
        return -1;
    for (int i = 1; i < len; i++) {
        if ((p[i] & 0xc0) != 0x80)
            return -1;
        c = c << 6 | (p[i] & 0x3f);
    }
    // The bytes E0 80 80 get here as 0, below the least of 0x800, and are refused.
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return -1;
    *cp = c;
    return len;
}

long utf8_check(const char *text, size_t n)
{
    size_t at = 0;
    uint32_t cp;

    while (at < n) {
        int len = utf8_decode(text + at, n - at, &cp);
        if (len < 0)
            return (long)at;
        at += (size_t)len;
    }
    return -1;
}
