/* qvxt-mkdat: compiles question sources into the scrambled question file
 * qvxt.dat, lists the questions of such a file, and counts the questions of
 * sources by category. */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>

#include "atomic_file.h"
#include "bankfile.h"
#include "cfgfile.h"
#include "mkdat.h"
#include "utf8.h"

static const char USAGE[] =
    "usage: qvxt-mkdat -o FILE [--key HEX8 | --cfg PATH] [--format txt|otdb|star] SOURCE...\n"
    "       qvxt-mkdat --list FILE [--key HEX8 | --cfg PATH]\n"
    "       qvxt-mkdat --stats [--format txt|otdb|star] SOURCE...\n";

enum source_format { FORMAT_BY_NAME, FORMAT_TXT, FORMAT_OTDB, FORMAT_STAR };

static const struct {
    const char *name;
    source_format format;
} format_names[] = {
    {"txt", FORMAT_TXT}, {"otdb", FORMAT_OTDB}, {"star", FORMAT_STAR},
};

static const struct {
    const char *suffix;
    source_format format;
} format_suffixes[] = {
    {".txt", FORMAT_TXT}, {".json", FORMAT_OTDB}, {".star", FORMAT_STAR}, {".irc", FORMAT_STAR},
};

/* Errors reported so far; any one of them stops the file being written. */
static int error_count;

/* Print one located message to standard error. */
static void report(const char *kind, const std::string &file, int line, const char *fmt, va_list ap)
{
    if (line > 0)
        fprintf(stderr, "%s:%d: %s: ", file.c_str(), line, kind);
    else
        fprintf(stderr, "%s: %s: ", file.c_str(), kind);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

void report_error(const std::string &file, int line, const char *fmt, ...)
{
    va_list ap;

    error_count++;
    va_start(ap, fmt);
    report("error", file, line, fmt, ap);
    va_end(ap);
}

void report_warning(const std::string &file, int line, const char *fmt, ...)
{
    va_list ap;

    va_start(ap, fmt);
    report("warning", file, line, fmt, ap);
    va_end(ap);
}

/* Print a usage error and the usage. Returns the exit status for it. */
static int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static int usage_error(const char *fmt, ...)
{
    va_list ap;

    fputs("qvxt-mkdat: ", stderr);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n%s", USAGE);
    return 2;
}

/* The format that a source's name ends in, or FORMAT_BY_NAME for none. */
static source_format format_of(const std::string &path)
{
    for (const auto &s : format_suffixes) {
        size_t n = strlen(s.suffix);
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, s.suffix) == 0)
            return s.format;
    }
    return FORMAT_BY_NAME;
}

/* Read a whole file into text. Returns false, having reported why, when it
 * cannot be read. */
static bool read_whole_file(const std::string &path, std::string *text)
{
    FILE *fp = fopen(path.c_str(), "rb");
    char chunk[65536];
    size_t got;

    if (fp == nullptr) {
        report_error(path, 0, "cannot open: %s", strerror(errno));
        return false;
    }
    text->clear();
    while ((got = fread(chunk, 1, sizeof chunk, fp)) > 0)
        text->append(chunk, got);
    bool ok = !ferror(fp);
    if (!ok)
        report_error(path, 0, "cannot read: %s", strerror(errno));
    fclose(fp);
    return ok;
}

/* Read every source in its format into out. */
static void read_sources(const std::vector<std::string> &paths, source_format forced,
                         std::vector<source_question> *out)
{
    for (const std::string &path : paths) {
        source_format format = forced != FORMAT_BY_NAME ? forced : format_of(path);
        std::string text;

        if (!read_whole_file(path, &text))
            continue;
        switch (format) {
        case FORMAT_TXT: read_txt_source(path, text, out); break;
        case FORMAT_OTDB: read_otdb_source(path, text, out); break;
        case FORMAT_STAR: read_star_source(path, text, out); break;
        case FORMAT_BY_NAME: break;
        }
    }
}

/* Check one question or answer text against what the game can store and
 * show: not empty, within max bytes, well-formed UTF-8, and no control
 * character of ASCII or of Latin-1. Returns false when it is an error. */
static bool check_text(const source_question &q, int line, const char *what, const std::string &text, size_t max)
{
    if (text.empty()) {
        report_error(q.file, line, "empty %s", what);
        return false;
    }
    if (text.size() > max) {
        report_error(q.file, line, "%s is %zu bytes; at most %zu fit", what, text.size(), max);
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        uint32_t c;
        int len = utf8_decode(text.data() + at, text.size() - at, &c);
        if (len < 0) {
            report_error(q.file, line, "the %s is not UTF-8 at its byte %zu (0x%02x)", what, at + 1, c);
            return false;
        }
        if (c < 0x20 || c == 0x7f) {
            report_error(q.file, line, "control character 0x%02x in the %s", c, what);
            return false;
        }
        if (c >= 0x80 && c < 0xa0) {
            report_error(q.file, line, "control character U+%04X in the %s", c, what);
            return false;
        }
        at += (size_t)len;
    }
    return true;
}

/* The questions that pass the checks, the first of each set of questions
 * that differ only in letter case. */
static std::vector<source_question> check_questions(const std::vector<source_question> &all)
{
    std::unordered_map<std::string, const source_question *> seen;
    std::vector<source_question> kept;

    for (const source_question &q : all) {
        bool ok = check_text(q, q.line, "question", q.question, QUESTION_MAX - 1);
        ok = check_text(q, q.answer_line, "answer", q.answer, ANSWER_MAX - 1) && ok;
        if (!ok)
            continue;
        std::string folded = q.question;
        for (char &c : folded)
            c = (char)tolower((unsigned char)c);
        auto found = seen.find(folded);
        if (found != seen.end()) {
            report_warning(q.file, q.line, "same question as at %s:%d (letter case aside); left out",
                           found->second->file.c_str(), found->second->line);
            continue;
        }
        seen.emplace(folded, &q);
        kept.push_back(q);
    }
    return kept;
}

/* The texts write_output hands to its writer, and whether the writer ran:
 * it runs only once the temporary file is made. */
struct bank_output {
    const std::vector<bank_text> *texts;
    bool started;
};

/* Write the bank of the bank_output arg to fp. */
static int put_bank(FILE *fp, void *arg)
{
    bank_output *out = static_cast<bank_output *>(arg);
    out->started = true;
    return write_bank(fp, out->texts->data(), (int)out->texts->size());
}

/* Write the question file through a temporary file beside it, so that path
 * holds either its old content or the whole new file. Returns 0, or -1
 * having reported why. */
static int write_output(const std::string &path, const std::vector<source_question> &questions)
{
    std::vector<bank_text> texts;
    for (const source_question &q : questions)
        texts.push_back({q.question.c_str(), q.answer.c_str()});
    bank_output out{&texts, false};
    if (atomic_write(AT_FDCWD, path.c_str(), 0666, 0, put_bank, &out) != 0) {
        if (!out.started)
            report_error(path, 0, "cannot create a file beside it: %s", strerror(errno));
        else
            report_error(path, 0, "cannot write: %s", strerror(errno));
        return -1;
    }
    return 0;
}

/* text as one printable line: control bytes become \xNN. Sets *odd when
 * there were any. */
static std::string printable(const char *text, bool *odd)
{
    std::string out;
    char hex[8];

    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        if (*p < 0x20 || *p == 0x7f) {
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
            *odd = true;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

/* Print every question of a question file in the text source format, each
 * numbered by a comment. Returns the exit status. */
static int list_file(const std::string &path)
{
    static char question[QUESTION_MAX], answer[ANSWER_MAX];
    question_index_entry idx;
    long size;
    int count, status, listed = 0, odd_count = 0;
    FILE *fp = fopen(path.c_str(), "rb");

    if (fp == nullptr) {
        report_error(path, 0, "cannot open: %s", strerror(errno));
        return 1;
    }
    status = read_bank_count(fp, &size, &count);
    if (status != BANK_OK) {
        report_error(path, 0, "%s", bank_status_text(status));
        fclose(fp);
        return 1;
    }
    for (int n = 0; n < count; n++) {
        bool odd = false;
        status = read_bank_question(fp, size, n, &idx, question, answer);
        if (status != BANK_OK) {
            report_error(path, 0, "question %d: %s", n + 1, bank_status_text(status));
            continue;
        }
        std::string q = printable(question, &odd), a = printable(answer, &odd);
        printf("%s# %d\nQ: %s\nA: %s\n", listed++ > 0 ? "\n" : "", n + 1, q.c_str(), a.c_str());
        odd_count += odd;
    }
    fclose(fp);
    if (odd_count > 0)
        report_warning(path, 0, "%d question%s hold control characters once descrambled; is the key right?",
                       odd_count, odd_count == 1 ? "" : "s");
    return error_count > 0 ? 1 : 0;
}

/* Print how many questions each category has, and the total. */
static void print_stats(const std::vector<source_question> &questions)
{
    std::map<std::string, int> counts;
    size_t width = strlen("total");

    for (const source_question &q : questions) {
        const std::string &name = q.category.empty() ? "(none)" : q.category;
        counts[name]++;
        width = std::max(width, name.size());
    }
    for (const auto &c : counts)
        printf("%-*s %6d\n", (int)width, c.first.c_str(), c.second);
    printf("%-*s %6zu\n", (int)width, "total", questions.size());
    if (!questions.empty()) {
        int round = round_length((int)questions.size());
        printf("a full round plays %d question%s\n", round, round == 1 ? "" : "s");
    }
}

/* Warnings of the settings file come here as "PATH:LINE: text". */
static void report_cfg_line(const char *msg)
{
    fprintf(stderr, "%s\n", msg);
}

int main(int argc, char **argv)
{
    static const option long_options[] = {
        {"key", required_argument, nullptr, 'k'},
        {"cfg", required_argument, nullptr, 'c'},
        {"format", required_argument, nullptr, 'f'},
        {"list", required_argument, nullptr, 'l'},
        {"stats", no_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char *output = nullptr, *list = nullptr, *key = nullptr, *cfg_path = nullptr;
    bool stats = false;
    source_format forced = FORMAT_BY_NAME;
    int opt;

    while ((opt = getopt_long(argc, argv, "o:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'o': output = optarg; break;
        case 'k': key = optarg; break;
        case 'c': cfg_path = optarg; break;
        case 'l': list = optarg; break;
        case 's': stats = true; break;
        case 'f':
            forced = FORMAT_BY_NAME;
            for (const auto &f : format_names) {
                if (strcmp(optarg, f.name) == 0)
                    forced = f.format;
            }
            if (forced == FORMAT_BY_NAME)
                return usage_error("unknown format '%s'", optarg);
            break;
        case 'h':
            fputs(USAGE, stdout);
            return 0;
        default:
            fputs(USAGE, stderr);
            return 2;
        }
    }
    std::vector<std::string> sources(argv + optind, argv + argc);

    if ((output != nullptr) + (list != nullptr) + stats != 1)
        return usage_error("give exactly one of -o FILE, --list FILE and --stats");
    if (key != nullptr && cfg_path != nullptr)
        return usage_error("give --key or --cfg, not both");
    if (stats && (key != nullptr || cfg_path != nullptr))
        return usage_error("--stats reads sources only and takes no key");
    if (list != nullptr && (!sources.empty() || forced != FORMAT_BY_NAME))
        return usage_error("--list takes one question file and no sources");
    if (list == nullptr && sources.empty())
        return usage_error("no sources given");
    if (forced == FORMAT_BY_NAME) {
        for (const std::string &s : sources) {
            bool compiled = s.size() > 4 && s.compare(s.size() - 4, 4, ".dat") == 0;
            if (stats && compiled)
                return usage_error("--stats counts the questions of sources, and %s is a compiled question file: "
                                   "--list %s shows what it holds",
                                   s.c_str(), s.c_str());
            if (format_of(s) == FORMAT_BY_NAME)
                return usage_error("cannot tell the format of %s by its name; use --format", s.c_str());
        }
    }
    if (key != nullptr && parse_key_hex(key, question_key) < 0)
        return usage_error("--key needs 8 hex digits, such as 6b1de493");
    if (cfg_path != nullptr) {
        qvxt_cfg cfg;
        int found = read_cfg(cfg_path, &cfg, report_cfg_line);
        if (found < 0) {
            report_error(cfg_path, 0, "cannot read: %s", strerror(errno));
            return 1;
        }
        if (found == 0)
            fprintf(stderr, "qvxt-mkdat: %s does not exist, so the default key is used, as the game does\n",
                    cfg_path);
        memcpy(question_key, cfg.key, KEY_SIZE);
    }

    if (list != nullptr)
        return list_file(list);

    std::vector<source_question> all;
    read_sources(sources, forced, &all);
    std::vector<source_question> questions = check_questions(all);
    if (stats) {
        print_stats(questions);
        return error_count > 0 ? 1 : 0;
    }
    if (error_count > 0) {
        fprintf(stderr, "qvxt-mkdat: %d error%s; %s not written\n", error_count,
                error_count == 1 ? "" : "s", output);
        return 1;
    }
    if (questions.empty()) {
        fprintf(stderr, "qvxt-mkdat: no questions in the sources; %s not written\n", output);
        return 1;
    }
    if (write_output(output, questions) < 0)
        return 1;
    printf("wrote %zu question%s to %s\n", questions.size(), questions.size() == 1 ? "" : "s", output);
    return 0;
}
