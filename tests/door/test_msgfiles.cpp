/* Indexed message files, built by the tests, fetched in child processes so
 * that every fetch starts with the files closed and every fatal end can be
 * watched. */
#include "bbs.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds message files in memory, writes them whole or damaged, and checks the text getmsg returns
// or the fatal error it ends with. A msg_image collects offsets and texts, write_image puts the
// offset table over the first bytes, and the fixture points cfg->bbsdir at a directory holding
// three such files. A child then does the fetching, and its output, error text and exit status are
// compared. A message runs from its own offset to the next higher one in the table, wherever that
// entry stands, and entry 588 bounds the last.
constexpr int TABLE = 589;
constexpr int TABLE_BYTES = 4 * TABLE;
constexpr int OUT_SIZE = 8192;

/* A message file: its offset table and the whole file's bytes. */
struct msg_image {
    std::vector<int32_t> off = std::vector<int32_t>(TABLE, 0);
    // The room for the table is reserved from the start, so bytes.size() is already a true file
    // offset. The first message added lands at 4 * 589 = 2356.
    std::string bytes = std::string(TABLE_BYTES, '\0');
};

/* Append text as message n. */
static void add(msg_image &m, int n, const std::string &text)
{
    // The offset has to be taken before the text is appended. Adding a number a second time moves
    // its offset to the new end and leaves the old bytes where they were.
    m.off[n] = static_cast<int32_t>(m.bytes.size());
    m.bytes += text;
}

static std::string text_of(const char *form, int n) { return std::string(form) + " message " + std::to_string(n); }

/* Every message n holds "<form> message <n>", in ascending or descending
 * order in the file; entry 588 marks the end. */
static msg_image standard(const char *form, bool descending = false)
{
    msg_image m;
    for (int i = 0; i < TABLE - 1; i++) {
        // Descending order starts at 589 - 2 - 0 = 587 and puts message 0 last in the file.
        int n = descending ? TABLE - 2 - i : i;
        add(m, n, text_of(form, n));
    }
    m.off[TABLE - 1] = static_cast<int32_t>(m.bytes.size());
    return m;
}

static void write_image(const std::string &path, msg_image m)
{
    for (int k = 0; k < TABLE; k++) {
        // The shifts work on an unsigned value so that negative offsets come out well defined: -10
        // is written as the bytes f6 ff ff ff, lowest byte first.
        uint32_t v = static_cast<uint32_t>(m.off[k]);
        for (int b = 0; b < 4; b++)
            m.bytes[4 * k + b] = static_cast<char>(v >> (8 * b) & 0xff);
    }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(m.bytes.data(), 1, m.bytes.size(), f);
    fclose(f);
}

/* The frame every fatal message-file error is printed in. */
static std::string fatal(const std::string &text) { return "\r\nERROR : " + text + "\r\nCan't continuue!\r\n"; }

/* A temporary bbsdir holding the three files, each in its standard layout. */
class MsgFiles : public BbsTest {
public:
    std::string dir;
    void SetUp() override
    {
        BbsTest::SetUp();
        char d[] = "/tmp/qvxt-msg.XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        // The closing slash belongs to the directory, as the file names are appended to it
        // directly.
        dir = std::string(d) + "/";
        snprintf(cfg->bbsdir, CFG_DIR_SIZE, "%s", dir.c_str());
        write_image(path(0), standard("text"));
        write_image(path(1), standard("ansi"));
        write_image(path(2), standard("rip"));
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        // ADD_FAILURE records the failure and carries on, so the base TearDown still runs; an
        // ASSERT would return before it.
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
        BbsTest::TearDown();
    }
    std::string path(int form) const
    {
        static const char *names[] = {"msgtext.idx", "msgansi.idx", "msgrip.idx"};
        return dir + names[form];
    }
};

/* Fetch each (form, number) in a child and print the texts, one a line. */
static child_result fetch(const std::vector<std::pair<unsigned, unsigned>> &which)
{
    return run_child([which] {
        char out[OUT_SIZE];
        for (auto &w : which) {
            // A fatal error ends the child here, so the output then holds just the texts fetched
            // before it.
            getmsg(w.first, w.second, out);
            printf("%s\n", out);
        }
    });
}

/* Fetch one message into a buffer of '#' and print the whole buffer. */
static child_result fetch_raw(unsigned form, unsigned n)
{
    return run_child([form, n] {
        char out[OUT_SIZE];
        // The '#' filling shows how far getmsg writes: the message, one NUL and nothing behind it.
        memset(out, '#', sizeof out);
        getmsg(form, n, out);
        fwrite(out, 1, sizeof out, stdout);
    });
}

/* What fetch_raw prints for a message of these bytes. */
static std::string raw(const std::string &message)
{
    std::string s = message + '\0';
    // For "0123456789" this is ten characters, the NUL and 8192 - 11 = 8181 '#'.
    return s + std::string(OUT_SIZE - s.size(), '#');
}

TEST_F(MsgFiles, EachFormFromItsFileAndTextForAnyOtherForm)
{
    child_result r = fetch({{0, 5}, {1, 5}, {2, 587}, {0, 0}, {3, 7}, {static_cast<unsigned>(-1), 8}, {1, 0}});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "text message 5\nansi message 5\nrip message 587\ntext message 0\n"
                     "text message 7\ntext message 8\nansi message 0\n");
    EXPECT_EQ(fetch_raw(1, 42).out, raw("ansi message 42"));
}

TEST_F(MsgFiles, DescendingOffsetsStillGiveEachMessageItsOwnText)
{
    // Here entry n + 1 lies before message n in the file, so a length taken from the next table
    // entry would be negative.
    write_image(path(0), standard("text", true));
    child_result r = fetch({{0, 0}, {0, 1}, {0, 300}, {0, 586}, {0, 587}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "text message 0\ntext message 1\ntext message 300\ntext message 586\ntext message 587\n");
}

TEST_F(MsgFiles, MessagesSharingAnOffsetFetchTheSameText)
{
    msg_image m = standard("text");
    m.off[11] = m.off[10];
    // Entries 10, 11 and 300 are now equal. The end has to come from the next offset that is truly
    // higher, that of message 12, or the length would be 0.
    m.off[300] = m.off[10];
    write_image(path(0), m);
    child_result r = fetch({{0, 10}, {0, 11}, {0, 300}, {0, 12}});
    EXPECT_EQ(r.err, "");
    /* Message 11's old bytes stay behind 10's, and no offset points at them now. */
    std::string shared = "text message 10text message 11\n";
    EXPECT_EQ(r.out, shared + shared + shared + "text message 12\n");
}

TEST_F(MsgFiles, TheLastMessageRunsToEntry588NotToTheEndOfTheFile)
{
    msg_image m = standard("text");
    // Drops the old message 587 first, so the new one starts at the same offset and stays directly
    // behind 586.
    m.bytes.resize(static_cast<size_t>(m.off[587]));
    add(m, 587, "0123456789");
    m.off[588] = static_cast<int32_t>(m.bytes.size());
    m.bytes += "junk after the end";
    write_image(path(0), m);
    EXPECT_EQ(fetch_raw(0, 587).out, raw("0123456789"));
}

TEST_F(MsgFiles, TheLongestMessageIs8191Bytes)
{
    // 8191 bytes and the closing NUL just fill the 8192-byte buffer; one more byte leaves no room
    // for the NUL.
    for (int len : {8191, 8192}) {
        msg_image m;
        for (int n = 0; n < TABLE - 1; n++)
            add(m, n, n == 3 ? std::string(static_cast<size_t>(len), 'x') : text_of("text", n));
        m.off[588] = static_cast<int32_t>(m.bytes.size());
        write_image(path(0), m);
        child_result r = fetch_raw(0, 3);
        EXPECT_TRUE(r.exited_with(0)) << len;
        if (len == 8191) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, std::string(8191, 'x') + '\0');
        } else {
            EXPECT_EQ(r.err, fatal("INIMSG: Message 3 too long!\n"));
            // The fatal end comes before anything of the message reaches the caller.
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(MsgFiles, MessageNumbersRunFrom0To587)
{
    // The numbers are unsigned, yet the error text shows them signed: the largest unsigned value
    // appears as -1.
    struct {
        unsigned n;
        const char *err;
    } cases[] = {
        {587, nullptr},
        {588, "GETMSG: MESSAGE NO. 588 OUT OF RANGE"},
        {static_cast<unsigned>(-1), "GETMSG: MESSAGE NO. -1 OUT OF RANGE"},
        {static_cast<unsigned>(-5), "GETMSG: MESSAGE NO. -5 OUT OF RANGE"},
        {100000, "GETMSG: MESSAGE NO. 100000 OUT OF RANGE"},
    };
    for (auto &c : cases) {
        child_result r = fetch({{0, c.n}});
        // Even a fatal end leaves exit status 0, so only the error text tells the two outcomes
        // apart.
        EXPECT_TRUE(r.exited_with(0)) << c.n;
        if (c.err == nullptr) {
            EXPECT_EQ(r.out, "text message 587\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, fatal(c.err));
        }
    }
}

/* Each way a file can be wrong, and the fatal text the first fetch (of a
 * text message) ends with. */
TEST_F(MsgFiles, EveryBadFileEndsTheFirstFetch)
{
    struct {
        const char *what;
        // Spoils one file after all three were written afresh. Message 1 of the text file is
        // fetched each time, so a bad RIP or ANSI file showing up means that the first fetch
        // checks all three.
        std::function<void(const MsgFiles &)> spoil;
        // The message named is the one without a higher offset to end it. With 100 bytes left, 100
        // / 4 = 25 offsets are real and the rest 0, so entry 24 is the highest and gets the blame.
        std::string err;
    } cases[] = {
        {"no RIP file", [](const MsgFiles &t) { unlink(t.path(2).c_str()); },
         "INIMSG: CAN'T OPEN " + dir + "msgrip.idx FOR INPUT"},
        {"no text file", [](const MsgFiles &t) { unlink(t.path(0).c_str()); },
         "INIMSG: CAN'T OPEN " + dir + "msgtext.idx FOR INPUT"},
        {"an empty ANSI file", [](const MsgFiles &t) { ASSERT_EQ(truncate(t.path(1).c_str(), 0), 0); },
         "INIMSG: CAN'T READ POINTERS IN message file"},
        {"a table that cannot be read",
         [](const MsgFiles &t) {
             unlink(t.path(0).c_str());
             // A directory can be opened for reading but not read, so this case passes the open
             // and fails later, at message 0.
             mkdir(t.path(0).c_str(), 0755);
         },
         "INIMSG: Message 0 too long!\n"},
        {"a file shorter than its table (25 entries, the rest 0)",
         [](const MsgFiles &t) { ASSERT_EQ(truncate(t.path(0).c_str(), 100), 0); },
         "INIMSG: Message 24 too long!\n"},
        {"entry 588 not past the last message",
         [](const MsgFiles &t) {
             msg_image m = standard("rip");
             // Message 587 now has no higher offset behind it, which is reported in the same words
             // as a message that is too long.
             m.off[588] = m.off[587];
             write_image(t.path(2), m);
         },
         "INIMSG: Message 587 too long!\n"},
        {"a message further than 8191 bytes from the next offset",
         [](const MsgFiles &t) {
             msg_image m = standard("ansi");
             m.bytes += std::string(9000, 'z');
             // Message 587 has 16 bytes of its own, so it now measures 16 + 9000 = 9016, over the
             // limit of 8191.
             m.off[588] = static_cast<int32_t>(m.bytes.size());
             write_image(t.path(1), m);
         },
         "INIMSG: Message 587 too long!\n"},
    };
    for (auto &c : cases) {
        // An earlier case leaves a directory in the text file's place, which fopen could not write
        // over. On an ordinary file rmdir just fails and changes nothing.
        rmdir(path(0).c_str());
        write_image(path(0), standard("text"));
        write_image(path(1), standard("ansi"));
        write_image(path(2), standard("rip"));
        c.spoil(*this);
        child_result r = fetch({{0, 1}});
        EXPECT_TRUE(r.exited_with(0)) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, fatal(c.err)) << c.what;
    }
}

TEST_F(MsgFiles, AnOffsetThatCannotBeSoughtEndsTheFetch)
{
    msg_image m = standard("text");
    // The length check on opening still passes: the next higher offset is 2356, so message 4
    // measures 2366 bytes. The negative offset fails only when message 4 itself is sought, after
    // message 5 has been fetched.
    m.off[4] = -10;
    write_image(path(0), m);
    child_result r = fetch({{0, 5}, {0, 4}});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "text message 5\n");
    EXPECT_EQ(r.err, fatal("GETMSG: ERROR SEEKING MESSAGE NO. 4"));
}

TEST_F(MsgFiles, AFileEndingInsideAMessageGivesZerosForTheRest)
{
    msg_image m = standard("text");
    add(m, 587, "abcdefghij");
    m.off[588] = static_cast<int32_t>(m.bytes.size());
    // The table still promises ten bytes, but the file now ends after "abcdef".
    m.bytes.resize(m.bytes.size() - 4);
    write_image(path(0), m);
    EXPECT_EQ(fetch_raw(0, 587).out, raw(std::string("abcdef") + std::string(4, '\0')));
}

TEST_F(MsgFiles, EndTaskClosesTheFilesAndAFetchAfterCloseOpensThemAgain)
{
    // Ending a task that never fetched anything must cope with files that were never opened.
    child_result never = run_child([] { end_task(); });
    EXPECT_TRUE(never.exited_with(0));
    EXPECT_EQ(never.err, "");

    child_result r = run_child([] {
        auto open_fds = [] {
            int n = 0;
            // The count includes "." and ".." and the descriptor opendir itself uses; they are in
            // both counts and cancel out in the difference.
            DIR *d = opendir("/proc/self/fd");
            while (readdir(d) != nullptr)
                n++;
            closedir(d);
            return n;
        };
        int before = open_fds();
        char out[OUT_SIZE];
        // One fetch opens all three files, hence open=3, whichever form it asks for.
        getmsg(2, 9, out);
        printf("%s open=%d\n", out, open_fds() - before);
        close_msg_file();
        printf("closed=%d\n", open_fds() - before);
        getmsg(1, 9, out);
        printf("%s\n", out);
        end_task();
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "rip message 9 open=3\nclosed=0\nansi message 9\n");
}

/* Write the three standard files into directory d, their texts led by tag. */
static void write_standard_files(const std::string &d, const std::string &tag)
{
    static const char *names[] = {"msgtext.idx", "msgansi.idx", "msgrip.idx"};
    static const char *forms[] = {"text", "ansi", "rip"};
    for (int form = 0; form < 3; form++)
        write_image(d + names[form], standard((tag + forms[form]).c_str()));
}

TEST_F(MsgFiles, TheWholeBbsdirIsReadAndAPathThatDoesNotFitOpensNothing)
{
    /* "msgtext.idx" behind the bbsdir in a buffer of 100 bytes. A path cut
     * short names another file: the bbsdir cut to 80 bytes, or the path cut
     * to 99. Those hold message files too, which must not be read. */
    struct {
        const char *what;
        // "msgtext.idx" has 11 characters, so a bbsdir of 88 gives a path of 99, the longest that
        // fits in 100 bytes with its NUL.
        size_t bbsdir_len;
        bool fits;
    } cases[] = {
        {"85 characters", 85, true},
        {"a path one under its limit", 87, true},
        {"a path at its limit, 99", 88, true},
        {"a path one past its limit", 89, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string parent = dir + std::to_string(c.bbsdir_len);
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
        // The 2 stands for the slashes before and after the run of 'b', so the whole comes to
        // exactly bbsdir_len.
        std::string bbsdir = parent + "/" + std::string(c.bbsdir_len - parent.size() - 2, 'b') + "/";
        ASSERT_EQ(bbsdir.size(), c.bbsdir_len);
        ASSERT_EQ(mkdir(bbsdir.c_str(), 0755), 0);
        write_standard_files(bbsdir, "");
        // The cut falls inside the run of 'b', so these decoys land in the parent directory, under
        // names that start with the shortened run.
        write_standard_files(bbsdir.substr(0, 80), "cut ");
        std::string path = bbsdir + "msgtext.idx";
        if (path.size() > 99)
            write_image(path.substr(0, 99), standard("cut text"));
        // Clearing the field first gives the copied path its closing NUL.
        memset(cfg->bbsdir, 0, BBSDIR_SIZE);
        memcpy(cfg->bbsdir, bbsdir.data(), bbsdir.size());

        child_result r = fetch({{0, 5}, {1, 6}, {2, 7}});
        if (c.fits) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "text message 5\nansi message 6\nrip message 7\n");
        } else {
            EXPECT_EQ(r.err, fatal("INIMSG: CAN'T OPEN " + path + " FOR INPUT"));
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(MsgFiles, ABbsdirFillingItsWholeFieldIsNeverCut)
{
    /* No NUL in the field's 518 bytes, which run to the end of the block. */
    std::string full = "/" + std::string(BBSDIR_SIZE - 1, 'd');
    memcpy(cfg->bbsdir, full.data(), BBSDIR_SIZE);
    child_result r = fetch({{0, 1}});
    // Such a path cannot be opened, and the error shows the name that was tried, so a cut would be
    // visible here.
    EXPECT_EQ(r.err, fatal("INIMSG: CAN'T OPEN " + full + "msgtext.idx FOR INPUT"));
    EXPECT_EQ(r.out, "");
}
