/* Open Trivia Database responses: {"response_code": 0, "results": [{"type":
 * "multiple", "category": ..., "question": ..., "correct_answer": ...}, ...]}
 * with HTML character references in the texts, or with every text base64
 * encoded when the response was asked for so. */
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include <strings.h>

#include <nlohmann/json.hpp>

#include "mkdat.h"

using json = nlohmann::json;

/* The fields of a result that we use. */
enum { F_QUESTION, F_ANSWER, F_CATEGORY, F_TYPE, F_COUNT };
static const char *const field_names[F_COUNT] = {"question", "correct_answer", "category", "type"};

/* One element of results[] as the response gives it. */
struct otdb_result {
    int index;
    int line;
    bool bad = false;           /* a field was reported as not a string */
    bool has[F_COUNT] = {};
    std::string field[F_COUNT];
};

/* Hands the source bytes to the JSON parser one at a time and counts them, so
 * that the handler knows where in the source each event comes from. */
struct counting_iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    const char *p;
    size_t *taken;

    reference operator*() const { return *p; }
    counting_iterator &operator++()
    {
        ++p;
        ++*taken;
        return *this;
    }
    bool operator==(const counting_iterator &o) const { return p == o.p; }
    bool operator!=(const counting_iterator &o) const { return p != o.p; }
};

/* The line (from 1) that holds byte offset of a text whose lines begin at
 * the offsets in starts. */
static int line_at(const std::vector<size_t> &starts, size_t offset)
{
    return (int)(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

/* Collects response_code and the fields of every result while the parser
 * walks the response; nesting is followed by depth alone. */
struct otdb_handler : json::json_sax_t {
    const std::string &file;
    const std::vector<size_t> &starts;
    size_t taken = 0;           /* bytes the parser has taken */

    int depth = 0;              /* containers open around the next value */
    std::string top_key;        /* the last key of the top object */
    std::string field_key;      /* the last key of the current result */
    bool top_object = false;
    bool in_results = false;
    bool results_seen = false;
    bool in_result = false;
    int elements = 0;           /* elements of results[] so far */
    bool has_code = false;
    long long code = 0;
    int code_line = 0;
    std::vector<otdb_result> results;

    size_t error_offset = 0;
    std::string error_text;

    otdb_handler(const std::string &f, const std::vector<size_t> &s) : file(f), starts(s) {}

    /* The line of the last byte the parser took. */
    int line_now() const { return line_at(starts, taken > 0 ? taken - 1 : 0); }

    int field_index() const
    {
        for (int f = 0; f < F_COUNT; f++) {
            if (field_key == field_names[f])
                return f;
        }
        return -1;
    }

    /* A value other than an object starts; s is set for a string, n for an
     * integer. */
    void value(const std::string *s, const long long *n, bool container)
    {
        if (depth == 0)
            return;
        if (depth == 1 && top_key == "response_code") {
            if (n == nullptr) {
                report_error(file, line_now(), "response_code is not a number");
            } else {
                has_code = true;
                code = *n;
                code_line = line_now();
            }
        } else if (depth == 1 && top_key == "results" && !container) {
            report_error(file, line_now(), "results is not an array");
        } else if (depth == 2 && in_results) {
            report_error(file, line_now(), "results[%d] is not an object", elements++);
        } else if (depth == 3 && in_result) {
            int f = field_index();
            otdb_result &r = results.back();
            if (f < 0)
                return;
            if (s == nullptr) {
                report_error(file, line_now(), "results[%d].%s is not a string", r.index, field_names[f]);
                r.bad = true;
            } else {
                r.has[f] = true;
                r.field[f] = *s;
            }
        }
    }

    bool null() override
    {
        value(nullptr, nullptr, false);
        return true;
    }
    bool boolean(bool) override
    {
        value(nullptr, nullptr, false);
        return true;
    }
    bool number_integer(number_integer_t v) override
    {
        long long n = v;
        value(nullptr, &n, false);
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override
    {
        long long n = v > (number_unsigned_t)LLONG_MAX ? LLONG_MAX : (long long)v;
        value(nullptr, &n, false);
        return true;
    }
    bool number_float(number_float_t, const string_t &) override
    {
        value(nullptr, nullptr, false);
        return true;
    }
    bool string(string_t &v) override
    {
        value(&v, nullptr, false);
        return true;
    }
    bool binary(binary_t &) override
    {
        value(nullptr, nullptr, false);
        return true;
    }

    bool start_object(std::size_t) override
    {
        if (depth == 0) {
            top_object = true;
        } else if (depth == 2 && in_results) {
            otdb_result r;
            r.index = elements++;
            r.line = line_now();
            results.push_back(r);
            in_result = true;
        } else {
            value(nullptr, nullptr, false);
        }
        depth++;
        return true;
    }
    bool end_object() override
    {
        if (--depth == 2)
            in_result = false;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (depth == 1 && top_key == "results") {
            in_results = true;
            results_seen = true;
        } else {
            value(nullptr, nullptr, true);
        }
        depth++;
        return true;
    }
    bool end_array() override
    {
        if (--depth == 1)
            in_results = false;
        return true;
    }
    bool key(string_t &k) override
    {
        if (depth == 1)
            top_key = k;
        else if (depth == 3 && in_result)
            field_key = k;
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &ex) override
    {
        /* The parser's text reads "[json.exception...] parse error at line
         * L, column C: what"; the place is given our own way. */
        const char *what = ex.what(), *col = strstr(what, "column "), *colon;
        colon = col != nullptr ? strstr(col, ": ") : nullptr;
        error_offset = position > 0 ? position - 1 : 0;
        error_text = colon != nullptr ? colon + 2 : what;
        return false;
    }
};

/* Decode standard base64 with padding. Returns false when s is not that. */
static bool decode_base64(const std::string &s, std::string *out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t pad = 0;

    if (s.size() % 4 != 0)
        return false;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=')
        pad++;
    out->clear();
    unsigned bits = 0;
    int nbits = 0;
    for (size_t i = 0; i < s.size() - pad; i++) {
        const char *p = s[i] != '\0' ? strchr(alphabet, s[i]) : nullptr;
        if (p == nullptr)
            return false;
        bits = bits << 6 | (unsigned)(p - alphabet);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            *out += (char)(bits >> nbits & 0xff);
        }
    }
    return true;
}

/* What a non-zero response_code means. */
static const char *response_code_text(long long code)
{
    switch (code) {
    case 1: return "no results: the database has too few questions for the query";
    case 2: return "invalid parameter in the query";
    case 3: return "session token not found";
    case 4: return "session token empty: every question for the query has been sent";
    case 5: return "rate limit: too many requests";
    }
    return "unknown response code";
}

/* Turn one result into a question. Returns false, having reported why, when
 * it cannot be one. */
static bool take_result(const std::string &file, bool base64, otdb_result *r, source_question *q)
{
    if (r->bad)
        return false;
    for (int f = 0; f < F_COUNT; f++) {
        std::string plain;
        if (!r->has[f]) {
            if (f == F_CATEGORY)
                continue;
            report_error(file, r->line, "results[%d] has no %s", r->index, field_names[f]);
            return false;
        }
        if (base64 && !decode_base64(r->field[f], &plain)) {
            report_error(file, r->line, "results[%d].%s is not base64 like the rest of the response",
                         r->index, field_names[f]);
            return false;
        }
        if (base64)
            r->field[f] = plain;
        r->field[f] = trim_blanks(decode_entities(r->field[f], file, r->line));
    }
    *q = {file, r->line, r->line, r->field[F_CATEGORY], r->field[F_QUESTION], r->field[F_ANSWER]};
    if (r->field[F_TYPE] == "boolean") {
        /* A statement to judge: say so, since the mask alone would not. */
        if (strcasecmp(q->answer.c_str(), "true") == 0) {
            q->answer = "True";
        } else if (strcasecmp(q->answer.c_str(), "false") == 0) {
            q->answer = "False";
        } else {
            report_error(file, r->line, "results[%d] is a boolean question with the answer \"%s\"; "
                         "expected True or False", r->index, q->answer.c_str());
            return false;
        }
        q->question = "True or false: " + q->question;
    } else if (r->field[F_TYPE] != "multiple") {
        report_error(file, r->line, "results[%d] has type \"%s\"; expected multiple or boolean",
                     r->index, r->field[F_TYPE].c_str());
        return false;
    }
    return true;
}

void read_otdb_source(const std::string &file, const std::string &text,
                      std::vector<source_question> *out)
{
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n')
            starts.push_back(i + 1);
    }
    otdb_handler h(file, starts);
    counting_iterator first{text.data(), &h.taken}, last{text.data() + text.size(), &h.taken};

    if (!json::sax_parse(first, last, &h)) {
        report_error(file, line_at(starts, h.error_offset), "broken JSON: %s", h.error_text.c_str());
        return;
    }
    if (!h.top_object) {
        report_error(file, 1, "not a JSON object, so not an Open Trivia Database response");
        return;
    }
    if (h.has_code && h.code != 0) {
        report_error(file, h.code_line, "response_code %lld: %s", h.code, response_code_text(h.code));
        return;
    }
    if (!h.results_seen) {
        report_error(file, 1, "no results array, so not an Open Trivia Database response");
        return;
    }

    /* Base64 responses encode every text, "type" too, so its first value
     * tells which kind this is. */
    bool base64 = false;
    if (!h.results.empty() && h.results[0].has[F_TYPE]) {
        const std::string &type = h.results[0].field[F_TYPE];
        std::string plain;
        base64 = type != "multiple" && type != "boolean" && decode_base64(type, &plain) &&
                 (plain == "multiple" || plain == "boolean");
    }
    for (otdb_result &r : h.results) {
        source_question q;
        if (take_result(file, base64, &r, &q))
            out->push_back(q);
    }
}
