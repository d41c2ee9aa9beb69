/* The lenient match, its folding, the ASCII form and the mask: the input up
 * to its first line feed is the answer, the rest the typed line. */
#include "core.h"
#include "fuzz.h"
#include "qvxt.h"

#include <cstring>
#include <string>

/* Whether the folded forms of a and b are the same. */
static bool folded_alike(const char *a, const char *b)
{
    static uint32_t fa[FOLD_MAX], fb[FOLD_MAX];
    int na = fold_answer(a, fa, FOLD_MAX), nb = fold_answer(b, fb, FOLD_MAX);
    return na >= 0 && na == nb && memcmp(fa, fb, sizeof *fa * (size_t)na) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char ascii[TYPED_MAX + 1];
    std::string all(reinterpret_cast<const char *>(data), size);
    all = all.substr(0, strlen(all.c_str()));
    size_t feed = all.find('\n');
    std::string ans = all.substr(0, feed).substr(0, ANSWER_MAX - 1);
    std::string typed = feed == std::string::npos ? "" : all.substr(feed + 1, TYPED_MAX);

    /* An answer always takes itself; a short answer or a number only its
     * own folded form. */
    if (!lenient_match(ans.c_str(), ans.c_str()))
        __builtin_trap();
    uint32_t folded[FOLD_MAX];
    int n = fold_answer(ans.c_str(), folded, FOLD_MAX);
    if (n < 0)
        __builtin_trap();
    int matched = lenient_match(ans.c_str(), typed.c_str());
    if (matched && n > 0 && n < 6 && !folded_alike(ans.c_str(), typed.c_str()))
        __builtin_trap();

    int len = ascii_form(typed.c_str(), ascii, sizeof ascii);
    if (len < 0 || (size_t)len > typed.size() || strlen(ascii) != (size_t)len)
        __builtin_trap();
    for (int i = 0; i < len; i++)
        if ((unsigned char)ascii[i] >= 0x80)
            __builtin_trap();

    /* The mask and its clues, to an ANSI line and an ASCII one. */
    fuzz_bbs();
    for (int l = 1; l <= 2; l++) {
        host_open_line(l, l == 1 ? "Ann Fuzz" : "Bob Fuzz", 80, l == 1, 'n');
        strcpy(player[l].name, l == 1 ? "Ann Fuzz" : "Bob Fuzz");
    }
    strcpy(question, typed.substr(0, QUESTION_MAX - 1).c_str());
    strcpy(answer, ans.c_str());
    strupr(answer);
    for (int stage = 0; stage <= 3; stage++) {
        display_question(stage);
        if (strlen(disp_answer) > strlen(answer))
            __builtin_trap();
    }
    fuzz_drain();
    return 0;
}
