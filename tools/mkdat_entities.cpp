/* HTML character references, as the Open Trivia Database sends its texts. */
#include "mkdat.h"

/* Names of U+00A0 .. U+00FF, in order. */
static const char *const latin1_names[] = {
    "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect",
    "uml", "copy", "ordf", "laquo", "not", "shy", "reg", "macr",
    "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
    "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil",
    "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml",
    "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig",
    "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil",
    "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml",
    "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide",
    "oslash", "ugrave", "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
};
// An entry's place in the table gives its code point, so a lost or doubled name would shift all
// the names after it. 0xff - 0xa0 + 1 is 96.
static_assert(sizeof latin1_names / sizeof latin1_names[0] == 96, "U+00A0 .. U+00FF");

/* Names of U+0391 .. U+03A9 and U+03B1 .. U+03C9, in order; null where the
 * code point has no name. */
static const char *const greek_upper_names[] = {
    "Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta", "Iota",
    "Kappa", "Lambda", "Mu", "Nu", "Xi", "Omicron", "Pi", "Rho", nullptr, "Sigma",
    "Tau", "Upsilon", "Phi", "Chi", "Psi", "Omega",
};
// Entry 17 is U+03C2, the final sigma. The upper case table has a null in the same place, which
// keeps Sigma at 0x391 + 18 = 0x3a3.
static const char *const greek_lower_names[] = {
    "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
    "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigmaf", "sigma",
    "tau", "upsilon", "phi", "chi", "psi", "omega",
};

/* The other names the trivia texts use. */
static const struct {
    // Without "&" and ";". Case matters: dagger and Dagger are different characters.
    const char *name;
    unsigned code;
} other_names[] = {
    {"quot", 0x22}, {"amp", 0x26}, {"apos", 0x27}, {"lt", 0x3c}, {"gt", 0x3e},
    {"OElig", 0x152}, {"oelig", 0x153}, {"Scaron", 0x160}, {"scaron", 0x161},
    {"Yuml", 0x178}, {"fnof", 0x192}, {"circ", 0x2c6}, {"tilde", 0x2dc},
    {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201a},
    {"ldquo", 0x201c}, {"rdquo", 0x201d}, {"bdquo", 0x201e}, {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022}, {"hellip", 0x2026}, {"permil", 0x2030},
    {"prime", 0x2032}, {"Prime", 0x2033}, {"lsaquo", 0x2039}, {"rsaquo", 0x203a},
    {"euro", 0x20ac}, {"trade", 0x2122}, {"larr", 0x2190}, {"rarr", 0x2192},
    {"minus", 0x2212}, {"infin", 0x221e}, {"asymp", 0x2248}, {"ne", 0x2260},
    {"le", 0x2264}, {"ge", 0x2265},
};

/* Look a name up in a table of consecutive code points from first. */
static bool find_in_run(const std::string &name, const char *const *names, size_t n,
                        unsigned first, unsigned *code)
{
    for (size_t i = 0; i < n; i++) {
        // The null test must come first, since a std::string cannot be compared with a null
        // pointer. For example, eacute is entry 73 of the Latin-1 names, and 0xa0 + 73 is 0xe9.
        if (names[i] != nullptr && name == names[i]) {
            *code = first + (unsigned)i;
            return true;
        }
    }
    return false;
}

/* The code point of a named reference. Returns false for an unknown name. */
static bool find_named(const std::string &name, unsigned *code)
{
    // No name stands in two of the tables, so the order of the searches does not change the
    // result.
    for (const auto &e : other_names) {
        if (name == e.name) {
            *code = e.code;
            return true;
        }
    }
    return find_in_run(name, latin1_names, sizeof latin1_names / sizeof latin1_names[0], 0xa0, code) ||
           find_in_run(name, greek_upper_names, sizeof greek_upper_names / sizeof greek_upper_names[0],
                       0x391, code) ||
           find_in_run(name, greek_lower_names, sizeof greek_lower_names / sizeof greek_lower_names[0],
                       0x3b1, code);
}

/* The code point of "#123" or "#x7b". Returns false when the digits are bad or
 * the value is no character. */
static bool find_numeric(const std::string &ref, unsigned *code)
{
    // The caller has seen that ref starts with '#', so the digits begin at 1, or at 2 after an x.
    bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
    size_t i = hex ? 2 : 1;
    unsigned long value = 0;

    // A bare "#" or "#x" has no digits at all.
    if (i >= ref.size())
        return false;
    for (; i < ref.size(); i++) {
        char c = ref[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // "#x7b" gives 7, then 7 * 16 + 11 = 123, the same as "#123".
        value = value * (hex ? 16 : 10) + (unsigned long)digit;
        // Testing after each digit, not at the end, keeps value small enough that a long row of
        // digits cannot overflow it.
        if (value > 0x10ffff)
            return false;
    }
    // The surrogates U+D800 to U+DFFF are halves of UTF-16 pairs and have no UTF-8 form of their
    // own.
    if (value == 0 || (value >= 0xd800 && value <= 0xdfff))
        return false;
    *code = (unsigned)value;
    return true;
}

/* Append the UTF-8 bytes of code point c. */
static void put_utf8(std::string *out, unsigned c)
{
    // The first byte carries the length and the top bits, each later byte six more bits. U+20AC
    // takes the three-byte branch: 0xe0 | 2, 0x80 | 0x02 and 0x80 | 0x2c give e2 82 ac.
    if (c < 0x80) {
        *out += (char)c;
    } else if (c < 0x800) {
        *out += (char)(0xc0 | c >> 6);
        *out += (char)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out += (char)(0xe0 | c >> 12);
        *out += (char)(0x80 | (c >> 6 & 0x3f));
        *out += (char)(0x80 | (c & 0x3f));
    } else {
        *out += (char)(0xf0 | c >> 18);
        *out += (char)(0x80 | (c >> 12 & 0x3f));
        *out += (char)(0x80 | (c >> 6 & 0x3f));
        *out += (char)(0x80 | (c & 0x3f));
    }
}

/* Longest reference name we look for, without "&" and ";". */
static constexpr size_t ENTITY_NAME_MAX = 10;

// This is a single pass from left to right, and what has been written is not read again:
// "&amp;lt;" becomes "&lt;" and stays so.
std::string decode_entities(const std::string &text, const std::string &file, int line)
{
    std::string out;
    size_t i = 0;

    while (i < text.size()) {
        size_t semi = text[i] == '&' ? text.find(';', i + 1) : std::string::npos;
        // An "&" that begins no plausible reference is ordinary text and is copied without a
        // warning: no semicolon after it, nothing or more than 10 characters before the semicolon,
        // or a space or another "&" on the way there. In "Q & A; B" the space decides it. When
        // find_first_of finds nothing it returns npos, which is never below semi.
        if (semi == std::string::npos || semi == i + 1 || semi - i - 1 > ENTITY_NAME_MAX ||
            text.find_first_of(" &", i + 1) < semi) {
            out += text[i++];
            continue;
        }
        std::string ref = text.substr(i + 1, semi - i - 1);
        unsigned code;
        // ref is not empty, because semi == i + 1 was ruled out above. code is set only when the
        // lookup succeeds, so it must not be used on the failing path.
        if (ref[0] == '#' ? !find_numeric(ref, &code) : !find_named(ref, &code)) {
            report_warning(file, line, "unknown character reference &%s; left as it is", ref.c_str());
            // Only the "&" is copied here; the following rounds copy the rest of the reference as
            // plain text, so it comes out unchanged.
            out += text[i++];
            continue;
        }
        /* Players cannot type a no-break space or a soft hyphen. */
        if (code == 0xa0)
            out += ' ';
        else if (code != 0xad)
            put_utf8(&out, code);
        // Go on behind the semicolon, also when the soft hyphen has added nothing to out.
        i = semi + 1;
    }
    return out;
}
