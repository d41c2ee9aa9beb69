/* qvxt-mkdat: what the program and its source readers share. */
#ifndef QVXT_MKDAT_H
#define QVXT_MKDAT_H

#include <string>
#include <vector>

/* One question as a source gives it, before the checks. */
struct source_question {
    std::string file;
    int line;               /* where the question is */
    int answer_line;        /* where the answer is */
    std::string category;   /* empty when the source names none */
    std::string question;
    std::string answer;
};

/* qvxt-mkdat.cpp */
/* Print "FILE:LINE: error: ..." (no LINE when line is 0) and count it. */
void report_error(const std::string &file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Print "FILE:LINE: warning: ..." (no LINE when line is 0). */
void report_warning(const std::string &file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* mkdat_lines.cpp */
/* The text without spaces and tabs at either end. */
std::string trim_blanks(const std::string &s);
/* Read our text format: Q:, A: and C: lines, # comments, blank lines between
 * questions. */
void read_txt_source(const std::string &file, const std::string &text,
                     std::vector<source_question> *out);
/* Read "question*answer*answer..." lines; only the first answer is kept. */
void read_star_source(const std::string &file, const std::string &text,
                      std::vector<source_question> *out);

/* mkdat_otdb.cpp */
/* Read an Open Trivia Database response, plain or base64-encoded. */
void read_otdb_source(const std::string &file, const std::string &text,
                      std::vector<source_question> *out);

/* mkdat_entities.cpp */
/* Replace HTML character references in text by their UTF-8 bytes; a no-break
 * space becomes a space and a soft hyphen goes. Unknown references stay as
 * they are, with a warning at file:line. */
std::string decode_entities(const std::string &text, const std::string &file, int line);

#endif
