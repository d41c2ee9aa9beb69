/* qvxt-top: shows the score file qvxt.top, its top-20 table and the saved
 * score of every player who has left the game, or the boards made from the
 * record of play scores.log (this week's, this month's, the streaks), as
 * text or as JSON; given several rooms' files, one table of the best score
 * of each name over all of them. */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "boards.h"
#include "topfile.h"

using json = nlohmann::json;

static const char USAGE[] = "usage: qvxt-top [--json] FILE|DIR [FILE|DIR...]\n"
                            "       qvxt-top [--json] --week|--month|--streaks FILE|DIR\n";

/* What to show: the score file, or a board of the record of play. */
enum shown { SHOW_TOP, SHOW_WEEK, SHOW_MONTH, SHOW_STREAKS };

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

/* One room's score file as read. */
struct room_scores {
    std::string path;
    top_entry tops[TOP_COUNT];
    std::vector<score_record> records;
};

/* The best score of each name over every room's table and saved records,
 * best first (a name is one name in any letter case, as the game takes
 * it, spelt as its best score has it), at most TOP_COUNT of them. */
static std::vector<top_entry> merge_rooms(const std::vector<room_scores> &rooms)
{
    std::vector<top_entry> best;
    auto take = [&best](const char *name, uint32_t score) {
        if (strcmp(name, TOP_PLACEHOLDER_NAME) == 0 || name[0] == '\0')
            return;
        auto it = std::find_if(best.begin(), best.end(),
                               [name](const top_entry &e) { return strcasecmp(e.name, name) == 0; });
        if (it == best.end()) {
            best.push_back(top_entry{score, {}});
            snprintf(best.back().name, sizeof best.back().name, "%s", name);
        } else if (score > it->score) {
            it->score = score;
            snprintf(it->name, sizeof it->name, "%s", name);
        }
    };
    for (const room_scores &r : rooms) {
        for (const top_entry &e : r.tops)
            take(e.name, e.score);
        for (const score_record &rec : r.records)
            take(rec.name, rec.score);
    }
    std::stable_sort(best.begin(), best.end(), [](const top_entry &a, const top_entry &b) { return a.score > b.score; });
    if (best.size() > (size_t)TOP_COUNT)
        best.resize(TOP_COUNT);
    return best;
}

/* Print the merged table, for people or as JSON. */
static void print_merged(const std::vector<room_scores> &rooms, bool as_json)
{
    std::vector<top_entry> best = merge_rooms(rooms);
    if (as_json) {
        json doc = {{"files", json::array()}, {"top", json::array()}};
        for (const room_scores &r : rooms)
            doc["files"].push_back(r.path);
        for (size_t i = 0; i < best.size(); i++)
            doc["top"].push_back({{"rank", i + 1}, {"score", best[i].score}, {"name", best[i].name}});
        printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
        return;
    }
    printf("Best scores of %zu rooms:", rooms.size());
    for (const room_scores &r : rooms)
        printf(" %s", r.path.c_str());
    printf("\nRANK      SCORE NAME\n");
    for (size_t i = 0; i < best.size(); i++)
        printf("%4zu %10u %s\n", i + 1, best[i].score, best[i].name);
}

/* The file to read: path itself, or name in the directory path. */
static std::string file_in(const char *path, const char *name)
{
    struct stat st;

    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(path) + (path[strlen(path) - 1] == '/' ? "" : "/") + name;
    return path;
}

/* Print a board for people. */
static void print_board(const score_log &log, const std::vector<board_row> &rows)
{
    printf("RANK     POINTS  ANSWERS  AVG SECS  NAME\n");
    int rank = 1;
    for (const board_row &r : rows) {
        uint64_t tenths = average_tenths(r);
        printf("%4d %10llu %8u %7llu.%llu  %s\n", rank++, (unsigned long long)r.points, r.answers,
               (unsigned long long)(tenths / 10), (unsigned long long)(tenths % 10), log.names[r.name].c_str());
    }
    if (rows.empty())
        printf("(nobody has scored yet)\n");
}

/* Print a list of streaks for people. */
static void print_streaks(const score_log &log, const std::vector<streak_row> &rows)
{
    printf("RANK  IN A ROW  ENDED       NAME\n");
    int rank = 1;
    for (const streak_row &r : rows)
        printf("%4d %9u  %s%s  %s\n", rank++, r.length, local_date(r.ended).c_str(), r.ongoing ? "*" : " ",
               log.names[r.name].c_str());
    if (rows.empty())
        printf("(nobody has scored yet)\n");
}

/* Show a board of the record of play at path. Returns the exit status. */
static int show_log(const std::string &path, enum shown what, bool as_json)
{
    score_log log{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return file_fault(path.c_str(), "cannot open: %s", strerror(errno));
    int status = score_log_read(fd, &log);
    int err = errno;
    close(fd);
    if (status != 0)
        return file_fault(path.c_str(), "cannot read: %s", strerror(err));
    if (log.damaged > 0)
        fprintf(stderr, "qvxt-top: %s: note: %ld damaged line%s skipped\n", path.c_str(), log.damaged,
                log.damaged == 1 ? "" : "s");
    if (score_log_partial(&log) > 0)
        fprintf(stderr, "qvxt-top: %s: note: the last line is unfinished; ignored\n", path.c_str());
    int64_t now = (int64_t)time(nullptr);
    json boards = boards_json(log, now);
    if (as_json) {
        const char *key = what == SHOW_WEEK ? "week" : what == SHOW_MONTH ? "month" : "streaks";
        json doc = {{"file", path}, {key, boards[key]}, {"damaged_lines", log.damaged}};
        printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
        return 0;
    }
    if (what == SHOW_WEEK) {
        printf("This week's top %d in %s, from Monday %s 00:00\n", BOARD_ROWS, path.c_str(),
               local_date(week_start(now)).c_str());
        print_board(log, board_since(log, week_start(now)));
    } else if (what == SHOW_MONTH) {
        printf("This month's top %d in %s, from %s 00:00\n", BOARD_ROWS, path.c_str(),
               local_date(month_start(now)).c_str());
        print_board(log, board_since(log, month_start(now)));
    } else {
        printf("The longest streaks in %s (* still going)\n\nAll time\n", path.c_str());
        print_streaks(log, streaks_since(log, INT64_MIN));
        printf("\nThis month, from %s\n", local_date(month_start(now)).c_str());
        print_streaks(log, streaks_since(log, month_start(now)));
    }
    return 0;
}

int main(int argc, char **argv)
{
    std::vector<room_scores> rooms;
    bool as_json = false;
    enum shown what = SHOW_TOP;

    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0) {
            as_json = true;
        } else if (strcmp(argv[i], "--week") == 0 || strcmp(argv[i], "--month") == 0 ||
                   strcmp(argv[i], "--streaks") == 0) {
            enum shown w = argv[i][2] == 'w' ? SHOW_WEEK : argv[i][2] == 'm' ? SHOW_MONTH : SHOW_STREAKS;
            if (what != SHOW_TOP && what != w) {
                fprintf(stderr, "qvxt-top: give one of --week, --month and --streaks\n%s", USAGE);
                return 2;
            }
            what = w;
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            fputs(USAGE, stdout);
            return 0;
        } else if (argv[i][0] == '-') {
            fprintf(stderr, "qvxt-top: unexpected argument '%s'\n%s", argv[i], USAGE);
            return 2;
        } else {
            rooms.emplace_back();
            rooms.back().path = argv[i];
        }
    }
    if (rooms.empty()) {
        fprintf(stderr, "qvxt-top: no score file given\n%s", USAGE);
        return 2;
    }
    if (what != SHOW_TOP) {
        if (rooms.size() > 1) {
            fprintf(stderr, "qvxt-top: a board is of one room's record of play\n%s", USAGE);
            return 2;
        }
        return show_log(file_in(rooms[0].path.c_str(), SCORE_LOG_NAME), what, as_json);
    }

    for (room_scores &r : rooms) {
        r.path = file_in(r.path.c_str(), TOP_FILE_NAME);
        const char *path = r.path.c_str();
        FILE *fp = fopen(path, "rb");
        if (fp == nullptr)
            return file_fault(path, "cannot open: %s", strerror(errno));
        int status = read_score_file(path, fp, r.tops, &r.records);
        fclose(fp);
        if (status != 0)
            return status;
    }
    if (rooms.size() > 1)
        print_merged(rooms, as_json);
    else if (as_json)
        print_json(rooms[0].path.c_str(), rooms[0].tops, rooms[0].records);
    else
        print_text(rooms[0].path.c_str(), rooms[0].tops, rooms[0].records);
    return 0;
}
