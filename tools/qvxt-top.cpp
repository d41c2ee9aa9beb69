/* qvxt-top: shows the score file qvxt.top, its top-20 table and the saved
 * score of every player who has left the game, as text or as JSON. */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "topfile.h"

using json = nlohmann::json;

static const char USAGE[] = "usage: qvxt-top [--json] FILE\n";

/* True when a name holds a byte no user name has. */
static bool has_control(const char *name)
{
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
        if (is_name_control(*p))
            return true;
    }
    return false;
}

/* Print a fault of the file and give the exit status for it. */
static int file_fault(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int file_fault(const char *path, const char *fmt, ...)
{
    va_list ap;

    fprintf(stderr, "qvxt-top: %s: ", path);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return 1;
}

/* Read the table and the records of an open score file. Returns 0, or the
 * exit status after reporting what is wrong. */
static int read_score_file(const char *path, FILE *fp, top_entry *tops, std::vector<score_record> *records)
{
    long size;
    int got;

    if (fseek(fp, 0, SEEK_END) != 0 || (size = ftell(fp)) < 0)
        return file_fault(path, "cannot read: %s", strerror(errno));
    if (size < TOP_TABLE_SIZE)
        return file_fault(path, "only %ld bytes; a score file begins with a top-20 table of %ld bytes",
                          size, TOP_TABLE_SIZE);
    if (read_tops(fp, tops) != TOP_COUNT)
        return file_fault(path, "garbled: a name in the top table has no terminator in its %d bytes",
                          TOP_NAME_SIZE);
    for (int i = 0; i < TOP_COUNT; i++) {
        if (has_control(tops[i].name))
            return file_fault(path, "garbled: the name at rank %d holds control characters", i + 1);
    }
    for (;;) {
        score_record r;
        long at = TOP_TABLE_SIZE + (long)records->size() * SCORE_RECORD_SIZE;
        got = read_score_record(fp, &r);
        if (got < 0 || (got == SCORE_RECORD_SIZE && has_control(r.name)))
            return file_fault(path, "garbled: the player record at offset %ld has a name %s", at,
                              got < 0 ? "without a terminator" : "with control characters");
        if (got == 0)
            break;
        if (got < SCORE_RECORD_SIZE) {
            fprintf(stderr, "qvxt-top: %s: note: the last %d bytes are a partial record; ignored\n", path, got);
            break;
        }
        records->push_back(r);
    }
    if (ferror(fp))
        return file_fault(path, "cannot read: %s", strerror(errno));
    return 0;
}

/* Print the table and the records for people. */
static void print_text(const char *path, const top_entry *tops, const std::vector<score_record> &records)
{
    printf("Top %d scores in %s\n", TOP_COUNT, path);
    printf("RANK      SCORE NAME\n");
    for (int i = 0; i < TOP_COUNT; i++)
        printf("%4d %10u %s\n", i + 1, tops[i].score, tops[i].name);
    printf("\nSaved scores of %zu player%s, in the order they first left\n", records.size(),
           records.size() == 1 ? "" : "s");
    if (!records.empty())
        printf("     SCORE NAME\n");
    for (const score_record &r : records)
        printf("%10u %s\n", r.score, r.name);
}

/* Print the table and the records as one JSON object for scripts. */
static void print_json(const char *path, const top_entry *tops, const std::vector<score_record> &records)
{
    json doc = {{"file", path}, {"top", json::array()}, {"players", json::array()}};

    for (int i = 0; i < TOP_COUNT; i++) {
        doc["top"].push_back({{"rank", i + 1}, {"score", tops[i].score}, {"name", tops[i].name},
                              {"placeholder", strcmp(tops[i].name, TOP_PLACEHOLDER_NAME) == 0}});
    }
    for (const score_record &r : records)
        doc["players"].push_back({{"name", r.name}, {"score", r.score}});
    /* Names are bytes; anything that is not UTF-8 shows as U+FFFD. */
    printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

int main(int argc, char **argv)
{
    const char *path = nullptr;
    bool as_json = false;
    top_entry tops[TOP_COUNT];
    std::vector<score_record> records;

    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0) {
            as_json = true;
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            fputs(USAGE, stdout);
            return 0;
        } else if (argv[i][0] == '-' || path != nullptr) {
            fprintf(stderr, "qvxt-top: unexpected argument '%s'\n%s", argv[i], USAGE);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        fprintf(stderr, "qvxt-top: no score file given\n%s", USAGE);
        return 2;
    }

    FILE *fp = fopen(path, "rb");
    if (fp == nullptr)
        return file_fault(path, "cannot open: %s", strerror(errno));
    int status = read_score_file(path, fp, tops, &records);
    fclose(fp);
    if (status != 0)
        return status;
    if (as_json)
        print_json(path, tops, records);
    else
        print_text(path, tops, records);
    return 0;
}
