/* The two line-based source formats of qvxt-mkdat: our own Q:/A: text and
 * the star-separated lines that IRC trivia bots read. */
#include <cctype>

#include "mkdat.h"

/* Split text into lines: LF or CR LF ends a line, a UTF-8 byte order mark at
 * the start is dropped. */
static std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    // A text shorter than three bytes simply compares unequal, so it needs no length check.
    size_t start = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;

    // Empty lines are kept, so that a line's index plus 1 is its number in the source. A line end
    // at the very end adds no further line: "a\n" gives one line, "a\n\nb" gives three.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        // stop > start keeps an empty line from looking at the byte before its own start. One CR
        // at most is removed.
        if (stop > start && text[stop - 1] == '\r')
            stop--;
        lines.push_back(text.substr(start, stop - start));
        // After a last line without LF, end is text.size(), so start passes the size and the loop
        // ends.
        start = end + 1;
    }
    return lines;
}

std::string trim_blanks(const std::string &s)
{
    size_t first = s.find_first_not_of(" \t");

    if (first == std::string::npos)
        return "";
    // A character that is no blank exists at this point, so the second search succeeds too. For "
    // ab " first is 1 and the last is 2, which gives a length of 2.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

/* A question block of the text format being read. */
struct txt_block {
    int question_line = 0;  /* 0: no Q: line yet */
    int answer_line = 0;    /* 0: no A: line yet */
    std::string question;
    std::string answer;
};

/* Finish the block: hand on a complete question, report an incomplete one. */
static void end_block(const std::string &file, const std::string &category, txt_block *b,
                      std::vector<source_question> *out)
{
    // Presence is judged by the line numbers, not the texts, so "Q:" with nothing after it still
    // opens a question. A block without a Q: line is dropped without a word, which lets blank
    // lines follow each other freely.
    if (b->question_line != 0 && b->answer_line == 0)
        report_error(file, b->question_line, "question without an A: line");
    else if (b->question_line != 0)
        out->push_back({file, b->question_line, b->answer_line, category, b->question, b->answer});
    *b = txt_block();
}

void read_txt_source(const std::string &file, const std::string &text,
                     std::vector<source_question> *out)
{
    std::vector<std::string> lines = split_lines(text);
    // The category lives outside the block: it holds for all questions that follow until another
    // C: line replaces it.
    std::string category;
    txt_block b;

    for (size_t i = 0; i < lines.size(); i++) {
        int lineno = (int)i + 1;
        std::string line = trim_blanks(lines[i]);

        if (line.empty()) {
            end_block(file, category, &b, out);
            continue;
        }
        // A comment does not end the block, so it may stand between a Q: line and its A: line.
        if (line[0] == '#')
            continue;
        // Tags are taken in either case: "q: x" gives the tag Q and the value "x". The cast is
        // needed because toupper is undefined for negative char values, which UTF-8 bytes can be.
        // A tag of 0 falls to the default case.
        char tag = line.size() >= 2 && line[1] == ':' ? (char)toupper((unsigned char)line[0]) : 0;
        std::string value = trim_blanks(line.substr(tag ? 2 : 0));
        switch (tag) {
        case 'C':
            // The block stays open after its A: line too, so a C: line there needs a blank line
            // before it.
            if (b.question_line != 0)
                report_error(file, lineno, "C: line inside a question; put it before the Q: line");
            else
                category = value;
            break;
        case 'Q':
            /* A new Q: after a whole question starts the next one even
             * without a blank line between. */
            end_block(file, category, &b, out);
            b.question_line = lineno;
            b.question = value;
            break;
        case 'A':
            if (b.question_line == 0)
                report_error(file, lineno, "A: line without a Q: line before it");
            else if (b.answer_line != 0)
                report_error(file, lineno, "second A: line for one question");
            else {
                b.answer_line = lineno;
                b.answer = value;
            }
            break;
        default:
            report_error(file, lineno, "expected a Q:, A: or C: line, a # comment or a blank line");
            break;
        }
    }
    // The last question may have no blank line after it and would otherwise be lost.
    end_block(file, category, &b, out);
}

void read_star_source(const std::string &file, const std::string &text,
                      std::vector<source_question> *out)
{
    std::vector<std::string> lines = split_lines(text);

    for (size_t i = 0; i < lines.size(); i++) {
        int lineno = (int)i + 1;
        std::string line = trim_blanks(lines[i]);
        size_t star = line.find('*');

        if (line.empty() || line[0] == '#')
            continue;
        if (star == std::string::npos) {
            report_error(file, lineno, "no '*' between the question and the answer");
            continue;
        }
        // Question and answer share one line, so both line numbers are the same; this format names
        // no category.
        source_question q{file, lineno, lineno, "", trim_blanks(line.substr(0, star)), ""};
        std::string dropped;
        int ndropped = 0;
        size_t from = star + 1;
        // The first field becomes the answer even when it is empty; later ones are collected for
        // the warning unless empty. "Capital of France?*Paris*paris*" keeps Paris, lists "paris"
        // as dropped and skips the empty field after the last star.
        for (bool first = true; ; first = false) {
            size_t next = line.find('*', from);
            std::string field = trim_blanks(line.substr(from, next == std::string::npos ? std::string::npos : next - from));
            if (first)
                q.answer = field;
            else if (!field.empty()) {
                // ndropped is still 0 for the first dropped field, so the comma goes only before
                // the later ones.
                dropped += (ndropped++ ? ", \"" : "\"") + field + "\"";
            }
            if (next == std::string::npos)
                break;
            from = next + 1;
        }
        if (ndropped > 0)
            report_warning(file, lineno, "kept the first answer \"%s\"; dropped %s", q.answer.c_str(),
                           dropped.c_str());
        out->push_back(q);
    }
}
