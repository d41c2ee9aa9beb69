/*
 * test_scores.cpp - the score file qvxt.top byte by byte, the merge into the
 * top table, the saved scores, and the two score displays.
 */
#include "game_test.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using Scores = BbsWithDataDir;

/* A top entry as stored: score, then the name padded with zeros. */
static std::string entry(uint32_t score, const std::string &name)
{
    // A name longer than TOP_NAME_SIZE would wrap the unsigned padding count, so names must fit.
    // "Ann" gets 29 zeros after it, and with the 4 score bytes the entry is 36 bytes long.
    return le32(score) + name + std::string(TOP_NAME_SIZE - name.size(), '\0');
}

/* A score record as stored: the name padded with zeros, then the score. */
static std::string record(const std::string &name, uint32_t score)
{
    // The same 36 bytes as a table entry, but with the fields in the opposite order, so the two
    // layouts cannot stand in for each other in an expected file.
    return name + std::string(TOP_NAME_SIZE - name.size(), '\0') + le32(score);
}

/* n table slots that no player has taken. */
static std::string placeholders(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += entry(0, "........");
    return s;
}

// Kept in escape notation, so it has to pass through shown() before it is compared with real
// output.
static const char TOP_HEADER[] =
    "\\r\\r\\e[0;1;33mThe top \\e[31m20\\e[33m scores so far are\\e[31m :\\r"
    "\\e[33mRANK SCORE NAME                     RANK SCORE NAME\\r"
    "\\e[31m==== ===== ====================     ==== ===== ====================\\e[0m\\r";

// Pins the file and the screen together: the table is created on the first start, and topscore_()
// merges the players into it before it shows it.
TEST_F(Scores, FirstStartCreatesAPlaceholderTableShownInTenRows)
{
    local_init();
    EXPECT_EQ(read_file(at("qvxt.top")), placeholders(TOP_COUNT));

    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    // who selects the line whose command runs; the table is then expected on that same line.
    who = 1;
    topscore_();
    // Ranks run down the columns, so each row pairs rank r with rank r + 10. The score is padded
    // to six characters and the name to 26, which keeps the right half aligned.
    EXPECT_EQ(output(1),
              shown(TOP_HEADER) +
                  shown(" \\e[0;1;31m 1. \\e[33m0     ........                  \\e[31m11. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 2. \\e[33m0     ........                  \\e[31m12. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 3. \\e[33m0     ........                  \\e[31m13. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 4. \\e[33m0     ........                  \\e[31m14. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 5. \\e[33m0     ........                  \\e[31m15. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 6. \\e[33m0     ........                  \\e[31m16. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 7. \\e[33m0     ........                  \\e[31m17. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 8. \\e[33m0     ........                  \\e[31m18. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m 9. \\e[33m0     ........                  \\e[31m19. \\e[33m0     ........\\e[0m\\r"
                        " \\e[0;1;31m10. \\e[33m0     ........                  \\e[31m20. \\e[33m0     ........\\e[0m\\r"));
    EXPECT_EQ(read_file(at("qvxt.top")), placeholders(TOP_COUNT)) << "a newcomer tied at 0 stays behind the table";

    // One point is enough to pass all the placeholders. Ann takes rank 1, the rest move down one,
    // and the last placeholder falls off, leaving 19.
    player[1].score = 1;
    topscore_();
    std::string out = output(1);
    EXPECT_NE(out.find(shown(" \\e[0;1;31m 1. \\e[33m1     Ann                       \\e[31m11. \\e[33m0     "
                             "........\\e[0m\\r")),
              std::string::npos)
        << out;
    EXPECT_EQ(read_file(at("qvxt.top")), entry(1, "Ann") + placeholders(TOP_COUNT - 1));
}

TEST_F(Scores, AnUnwritableDataDirectoryKeepsTheTableInMemory)
{
    // Points the game at a directory that does not exist, so the file can be neither read nor
    // created there.
    snprintf(path, sizeof path, "%s/missing/", dir.c_str());
    local_init();
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    player[1].score = 4;
    who = 1;
    topscore_();
    store_saved_score("Ann", 4);

    EXPECT_EQ(tops[0].score, 4u);
    EXPECT_STREQ(tops[1].name, "........");
    EXPECT_EQ(output(1).find(shown(TOP_HEADER)), 0u);
    // With no file to read, this 4 can come only from the table in memory, where topscore_()
    // merged it. Bob is not in that table and gets 0.
    EXPECT_EQ(lookup_saved_score("Ann"), 4u);
    EXPECT_EQ(lookup_saved_score("Bob"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST_F(Scores, AShortScoreFileIsReadAsFarAsItGoes)
{
    // Two whole entries of 36 bytes and 20 bytes of a third make 92. The cut entry must not be
    // taken over as a name or score.
    write_file(at("qvxt.top"), entry(9, "Ann") + entry(3, "Bob") + std::string(20, 'z'));
    local_init();
    EXPECT_EQ(read_file(at("qvxt.top")).size(), 92u) << "an existing file is not created again";
    EXPECT_EQ(tops[1].score, 3u);
    // Slots past the end of the file stay empty; they are not filled with placeholders as in a new
    // table.
    EXPECT_STREQ(tops[2].name, "");

    mark_playing(2, "Cy");
    strcpy(player[2].name, "Cy");
    player[2].score = 5;
    update_tops();
    // Cy's 5 goes between 9 and 3, and the 17 slots left over are written as zeros. The table is
    // back to its full 20 entries and the stray 'z' bytes are overwritten.
    EXPECT_EQ(read_file(at("qvxt.top")),
              entry(9, "Ann") + entry(5, "Cy") + entry(3, "Bob") + std::string(TOP_ENTRY_SIZE * 17, '\0'));
}

TEST_F(Scores, ALeaverReturnsWithTheTablesScoreAndDropsToTheRecordsLater)
{
    local_init();
    admit(3, "Bob");
    player[3].score = 12;
    who = 3;
    quit_();
    settle();
    // Leaving writes the score twice: in the table at the front, and as a record behind it that
    // outlives the table entry.
    EXPECT_EQ(read_file(at("qvxt.top")), entry(12, "Bob") + placeholders(TOP_COUNT - 1) + record("Bob", 12));

    /* While the table holds the name, the records are not read. */
    std::string file = read_file(at("qvxt.top"));
    // 720 is the size of the table, 20 entries of 36 bytes. The record alone is changed to 99, so
    // a score of 12 on return proves that the table was asked first.
    write_file(at("qvxt.top"), file.substr(0, 720) + record("Bob", 99));
    admit(3, "BOB");
    EXPECT_EQ(player[3].score, 12u);

    /* Nineteen players above Bob, and Zoe passes him: he drops out. */
    std::string head;
    // Scores run from 40 down to 22, all above Bob's 12, which leaves him the twentieth and last
    // place.
    for (int i = 0; i < TOP_COUNT - 1; i++)
        head += entry(static_cast<uint32_t>(40 - i), "P" + std::to_string(i));
    write_file(at("qvxt.top"), head + entry(12, "Bob") + record("Bob", 12));
    // Players still in memory would be merged into the table again, so they are cleared before
    // local_init() loads the new file.
    memset(player, 0, sizeof player);
    local_init();
    admit(2, "Zoe");
    EXPECT_EQ(read_file(at("qvxt.top")), head + entry(12, "Bob") + record("Bob", 12))
        << "Zoe at 0 stays behind the table";
    player[2].score = 13;
    who = 2;
    topscore_();
    // Zoe's 13 beats 12 and pushes Bob out of the table, but his record is untouched. The next
    // lookup therefore still finds 12, again ignoring case.
    EXPECT_EQ(read_file(at("qvxt.top")), head + entry(13, "Zoe") + record("Bob", 12));
    EXPECT_EQ(lookup_saved_score("bob"), 12u);
}

TEST_F(Scores, LookupTriesTheTableThenTheRecordsIgnoringCase)
{
    // Each source gets its own trap: Ann has a table score of 30 and a differing record of 99, Kim
    // has 0 in the table and 7 in a record, and the four bytes "part" are too short to be a
    // record.
    write_file(at("qvxt.top"), entry(30, "Ann") + entry(0, "Kim") + placeholders(TOP_COUNT - 2) +
                                    record("zed", 5) + record("kim", 7) + record("Ann", 99) + "part");
    local_init();
    static const struct {
        const char *name;
        uint32_t score;
    } cases[] = {
        {"ZED", 5},
        {"Kim", 7}, /* a table entry of 0 sends the lookup on to the records */
        {"ann", 30},
        {"Nobody", 0},
        {"part", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lookup_saved_score(c.name), c.score) << c.name;

    // The table was loaded into memory, so Ann's 30 survives the loss of the file. Zed existed
    // only as a record and is gone with it.
    std::filesystem::remove(at("qvxt.top"));
    EXPECT_EQ(lookup_saved_score("ann"), 30u);
    EXPECT_EQ(lookup_saved_score("zed"), 0u);
}

TEST_F(Scores, StoreUpdatesInPlaceOrAppendsOverAPartialRecord)
{
    // A 32-byte name field with junk after the terminating zero. The name must be matched up to
    // that zero, and the update must rewrite the whole field, so no 0xff byte is left.
    std::string garbled = "ann" + std::string(1, '\0') + std::string(28, '\xff') + le32(3);
    static const struct {
        const char *what;
        std::string before;
        const char *name;
        uint32_t score;
        std::string after;
    } cases[] = {
        {"same name in other case", placeholders(TOP_COUNT) + garbled + record("Bob", 4), "ANN", 9,
         placeholders(TOP_COUNT) + record("ANN", 9) + record("Bob", 4)},
        {"second record", placeholders(TOP_COUNT) + record("ann", 3) + record("Bob", 4), "bob", 8,
         placeholders(TOP_COUNT) + record("ann", 3) + record("bob", 8)},
        {"new name", placeholders(TOP_COUNT) + record("ann", 3), "Cy", 5,
         placeholders(TOP_COUNT) + record("ann", 3) + record("Cy", 5)},
        {"new name over a partial record", placeholders(TOP_COUNT) + record("ann", 3) + "0123456789", "Cy", 5,
         placeholders(TOP_COUNT) + record("ann", 3) + record("Cy", 5)},
        {"a file with only a table", placeholders(TOP_COUNT), "Cy", 0xffffffffu,
         placeholders(TOP_COUNT) + record("Cy", 0xffffffffu)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("qvxt.top"), c.before);
        store_saved_score(c.name, c.score);
        // A new record starts at the last whole record boundary, not at the end of the file. With
        // the table, one record and 10 stray bytes (766 bytes), it goes to offset 756 and the file
        // ends at 792.
        EXPECT_EQ(read_file(at("qvxt.top")), c.after);
    }

    std::filesystem::remove(at("qvxt.top"));
    store_saved_score("Cy", 5);
    EXPECT_FALSE(std::filesystem::exists(at("qvxt.top"))) << "a missing file is not created by a leave";
}

// The current total replaces the entry of the same name even when it is lower, so 50 becomes 10.
// In the last case Bob's 1 turns into 7 and he is not listed twice.
TEST_F(Scores, MergeGivesEveryPlayerTheirCurrentTotal)
{
    static const struct {
        const char *what;
        std::vector<top_entry> table;
        std::vector<std::pair<const char *, uint32_t>> players;
        std::vector<top_entry> expect;
    } cases[] = {
        {"lower than the entry", {{50, "Ann"}}, {{"Ann", 10}}, {{10, "Ann"}}},
        {"letter case aside", {{50, "ANN"}}, {{"Ann", 10}}, {{10, "Ann"}}},
        {"a tie keeps the old entry first", {{10, "Old"}}, {{"New", 10}}, {{10, "Old"}, {10, "New"}}},
        {"highest first", {{3, "Ann"}, {1, "Bob"}}, {{"Bob", 7}, {"Cy", 5}}, {{7, "Bob"}, {5, "Cy"}, {3, "Ann"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fill_placeholder_tops(tops);
        for (size_t i = 0; i < c.table.size(); i++)
            tops[i] = c.table[i];
        // Without this, the players of the case before would be merged into this one as well.
        memset(player, 0, sizeof player);
        for (size_t i = 0; i < c.players.size(); i++) {
            // Players sit on lines from 1 up, so the first in the list goes to slot 1.
            strcpy(player[i + 1].name, c.players[i].first);
            player[i + 1].score = c.players[i].second;
        }
        // The table in the file holds just placeholders, unlike tops, so the expected result shows
        // that the merge starts from memory. The record behind it shows that the table is
        // rewritten without cutting the file.
        write_file(at("qvxt.top"), placeholders(TOP_COUNT) + record("Keep", 1));

        update_tops();

        std::string head;
        for (size_t i = 0; i < c.expect.size(); i++) {
            EXPECT_EQ(tops[i].score, c.expect[i].score) << i;
            EXPECT_STREQ(tops[i].name, c.expect[i].name) << i;
            head += entry(c.expect[i].score, c.expect[i].name);
        }
        head += placeholders(TOP_COUNT - static_cast<int>(c.expect.size()));
        EXPECT_EQ(read_file(at("qvxt.top")), head + record("Keep", 1)) << "the records are left alone";
    }
}

// Plain subtraction would fail here: 1 - 0xffffffff wraps to 2 and would put the larger score
// last. The last two pairs catch that and a signed comparison.
TEST_F(Scores, CompareOrdersUnsignedScoresHighestFirst)
{
    static const struct {
        uint32_t a, b;
        int result;
    } cases[] = {
        {1, 2, 1}, {2, 2, 0}, {2, 1, -1}, {0xffffffffu, 1, -1}, {0, 0x80000000u, 1},
    };
    for (const auto &c : cases) {
        top_entry a{c.a, "A"}, b{c.b, "B"};
        EXPECT_EQ(tops_compare(&a, &b), c.result) << c.a << " against " << c.b;
    }
}

TEST_F(Scores, ScoreShowsTheTotalAndThisVisitsPoints)
{
    mark_playing(4, "Ann");
    strcpy(player[4].name, "Ann");
    // 0xfffffffb is 4294967291; printed as a signed number it would come out as -5.
    player[4].score = 0xfffffffbu;
    player[4].turn_score = 3;
    who = 4;
    score_();
    EXPECT_EQ(output(4), shown("\\r\\r\\e[0;1;33mYour current score is \\e[31m4294967291\\e[33m. You have scored "
                               "\\e[31m3\\e[33m points this turn.\\e[0m\\r"));
}

TEST_F(Scores, NamesAreShownWithoutTheirControlCharacters)
{
    // Control bytes are dropped and the printable rest stays: without its ESC bytes a
    // screen-clearing sequence is plain text. A name of 31 control bytes fills the field up to its
    // terminator and shows as empty.
    static const struct {
        std::string stored;
        const char *shown;
    } cases[] = {
        {"\x1b[2J\x1b[HEve", "[2J[HEve"},
        {"Bo\ab\r", "Bob"},
        {"Del\x7f", "Del"},
        {std::string(31, '\x07'), ""},
    };
    std::string head;
    uint32_t score = 40;
    // Falling scores from 40 to 37 keep the names in stored order, so they take ranks 1 to 4.
    for (const auto &c : cases)
        head += entry(score--, c.stored);
    write_file(at("qvxt.top"), head + placeholders(TOP_COUNT - 4));
    local_init();
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    who = 1;
    topscore_();
    std::string out = output(1);

    score = 40;
    int rank = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        std::string name = c.shown;
        // The padding counts the characters shown, not those stored; otherwise a name with dropped
        // bytes would shift the right half of its row.
        std::string row = shown(" \\e[0;1;31m ") + std::to_string(rank++) + shown(". \\e[33m") +
                          std::to_string(score--) + "    " + name + std::string(26 - name.size(), ' ');
        EXPECT_NE(out.find(row), std::string::npos) << out;
    }
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_EQ(out.find(shown("\\e[H")), std::string::npos);
}

/* A file size limit stands for a full disk: a write past it fails, and one
 * that straddles it writes only the bytes below it, as a disk that fills up
 * halfway through a record does. */
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        struct rlimit lim = {limit, old_.rlim_max};
        set_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
        // By default SIGXFSZ ends the process. When it is ignored, the write fails with the error
        // "File too large" and the game can handle it.
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    // The limit holds for the whole process, so objects of this class live in a small block and
    // normal file access returns when the block ends.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    bool set() const { return set_; }

private:
    struct rlimit old_;
    bool set_;
    void (*old_handler_)(int);
};

TEST_F(Scores, AFullDiskLeavesTheFileAsItWasAndTheLeaverIsTold)
{
    const std::string two_records = placeholders(TOP_COUNT) + record("Bob", 4) + record("Cy", 5);
    const std::string short_table = entry(9, "Zed") + entry(3, "Bob");
    const std::string told = shown("\\r\\e[0;1;31mYour score could not be saved.\\e[0m\\r");
    const std::string file = dir + "/qvxt.top";
    // Less than the 36 bytes of a record, so the append starts and then breaks off; those 28 bytes
    // must be removed again.
    static const int PARTIAL = 28; /* bytes of a record that still fit */
    const struct {
        const char *what;
        std::string before;
        // In the first case the file has 792 bytes and the limit is 820, while the new record
        // would end at 828. Rewriting the table needs no growth, so Ann still appears there.
        size_t room;             /* bytes the file may grow by */
        std::string after;
        // In the order written: the record is tried before the table. An empty list also means
        // that the player gets no notice.
        std::vector<std::string> logged;
    } cases[] = {
        {"a new record, room for part of it", two_records, PARTIAL,
         entry(12, "Ann") + placeholders(TOP_COUNT - 1) + record("Bob", 4) + record("Cy", 5),
         {"Score of Ann not saved in " + file + ": File too large"}},
        {"a short table, no room for its rest", short_table, PARTIAL, short_table,
         {"Score of Ann not saved in " + file + ": File too large",
          "Top table not saved in " + file + ": File too large"}},
        {"room for the record", two_records, SCORE_RECORD_SIZE,
         entry(12, "Ann") + placeholders(TOP_COUNT - 1) + record("Bob", 4) + record("Cy", 5) + record("Ann", 12),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("qvxt.top"), c.before);
        memset(player, 0, sizeof player);
        local_init();
        mark_playing(1, "Ann");
        strcpy(player[1].name, "Ann");
        player[1].score = 12;
        who = 1;
        // Messages from the set-up are let through and dropped here, so the log compared below
        // holds just those of quit_().
        settle();
        bbs_log().clear();
        {
            FileSizeLimit full(c.before.size() + c.room);
            ASSERT_TRUE(full.set());
            quit_();
        }
        std::string out = output(1);
        settle();
        EXPECT_EQ(read_file(at("qvxt.top")), c.after);
        EXPECT_EQ(bbs_log(), c.logged);
        size_t notice = out.find(told);
        if (c.logged.empty()) {
            EXPECT_EQ(notice, std::string::npos);
        } else {
            // find() gives the first match, so a match at the very end of the output means there
            // is exactly one, even where both the record and the table failed.
            EXPECT_EQ(notice, out.size() - told.size()) << "told once, after the table";
        }
    }

    /* The first start on a full disk: no file is left half made. */
    std::filesystem::remove(at("qvxt.top"));
    bbs_log().clear();
    {
        // With a limit of 0 the file can be opened but not one byte written, so local_init() has
        // to remove the empty file it has just made.
        FileSizeLimit full(0);
        ASSERT_TRUE(full.set());
        local_init();
    }
    settle();
    EXPECT_FALSE(std::filesystem::exists(at("qvxt.top")));
    EXPECT_EQ(bbs_log(), std::vector<std::string>{"Score file " + file + " not created: File too large"});
    EXPECT_STREQ(tops[0].name, "........") << "the table lives in memory";
}
