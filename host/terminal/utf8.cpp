/*
 * utf8.cpp - decoding and checking UTF-8.
 */
#include "terminal/utf8.h"

// Decoding rests on two checks, the length a lead byte promises and what may follow it; counting
// and validating just run the decoder over the string.
int utf8_lead_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

int utf8_may_follow(unsigned char lead, int have, unsigned char next)
{
    if ((next & 0xc0) != 0x80)
        return 0;
    if (have != 1)
        return 1;
    switch (lead) {
    case 0xe0:
        return next >= 0xa0; /* not an overlong form */
    case 0xed:
        return next <= 0x9f; /* not a surrogate */
    case 0xf0:
        return next >= 0x90; /* not an overlong form */
    case 0xf4:
        return next <= 0x8f; /* not past U+10FFFF */
    default:
        return 1;
    }
}

int32_t utf8_next(const std::string &s, size_t *at)
{
    unsigned char lead = static_cast<unsigned char>(s[*at]);
    int len = utf8_lead_length(lead);
    // Checked before any continuation byte is read, so a sequence cut off by the end of s is
    // malformed.
    if (len == 0 || *at + static_cast<size_t>(len) > s.size()) {
        (*at)++;
        return -1;
    }
    // For length 3 the mask is 0x0f: e2 82 ac gives 2, then 0x82, then 0x20ac.
    int32_t cp = len == 1 ? lead : lead & (0x7f >> len);
    for (int i = 1; i < len; i++) {
        unsigned char b = static_cast<unsigned char>(s[*at + static_cast<size_t>(i)]);
        if (!utf8_may_follow(lead, i, b)) {
            (*at)++;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    *at += static_cast<size_t>(len);
    return cp;
}

size_t utf8_chars(const std::string &s)
{
    size_t n = 0;
    // Malformed input still ends the loop, each failure counting as one.
    for (size_t at = 0; at < s.size(); n++)
        utf8_next(s, &at);
    return n;
}

int utf8_valid(const std::string &s)
{
    for (size_t at = 0; at < s.size();)
        if (utf8_next(s, &at) < 0)
            return 0;
    return 1;
}

size_t utf8_last_start(const std::string &s)
{
    size_t at = s.size();
    // For 61 c3 a9, at stops at 2 and the result is 1.
    while (at > 0 && (static_cast<unsigned char>(s[at - 1]) & 0xc0) == 0x80)
        at--;
    return at > 0 ? at - 1 : 0;
}
