/* Other systems' callers in-process: their names (name@TAG, cut to fit,
 * never the tag), which no local caller may take, their accounts in the
 * file, the options that list the systems and the door codes, and the
 * vouched login's answers. */
#include "accounts/accounts.h"
#include "accounts/names.h"
#include "base/log.h"
#include "base/options.h"
#include "dialogs/conn_login.h"
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(BoardNames, TheCallersNameIsCutToFitWithItsTagAndNeverTheTag)
{
    struct row {
        std::string name, tag;
        const char *full;    /* null: refused */
        const char *problem; /* the start of the reason */
    } rows[] = {
        {"Ann", "BRD", "Ann@BRD", nullptr},
        {"  Ann Lee ", "BRD", "Ann Lee@BRD", nullptr},
        /* 26 characters and "@BRD" make 30. */
        {"Bartholomew Longfellow the Third", "BRD", "Bartholomew Longfellow the@BRD", nullptr},
        {"Bartholomew Longfellow the Third", "ABCDEFGHIJ", "Bartholomew Longfel@ABCDEFGHIJ", nullptr},
        /* A cut that ends in a blank loses the blank too. */
        {"Bartholomew Longfellow X", "ABCDEFGHIJ", "Bartholomew Longfel@ABCDEFGHIJ", nullptr},
        {"Bartholomew Longfe Y", "ABCDEFGHIJ", "Bartholomew Longfe@ABCDEFGHIJ", nullptr},
        /* Letters beyond A to Z are cut whole. */
        {"Zoë Ångström-Østergååå", "BRD", "Zoë Ångström-Østergå@BRD", nullptr},
        {"", "BRD", nullptr, "A caller from another system needs a name."},
        {"   ", "BRD", nullptr, "A caller from another system needs a name."},
        {"ann@home", "BRD", nullptr, "A name from another system has no '@'."},
        {"Ann\x1b[2J", "BRD", nullptr, "A user name is made of printable characters."},
        {"Ann", "", nullptr, "a tag has 1 to 10 characters"},
        {"Ann", "ABCDEFGHIJK", nullptr, "a tag has 1 to 10 characters"},
        {"Ann", "B-D", nullptr, "a tag is made of the letters A to Z and digits"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name + " of " + r.tag);
        std::string full;
        const char *problem = board_caller_name(r.name, r.tag, &full);
        if (r.full == nullptr) {
            ASSERT_NE(problem, nullptr);
            EXPECT_STREQ(problem, r.problem);
            continue;
        }
        ASSERT_EQ(problem, nullptr) << problem;
        EXPECT_EQ(full, r.full);
        EXPECT_LE(full.size(), NAME_LEN_MAX);
    }
}

TEST(BoardNames, NoLocalCallerMayTakeTheFormOfAnotherSystemsCaller)
{
    for (const char *name : {"Ann@BRD", "ann@brd", "Zed@ELSEWHERE", "a@b@C1"})
        EXPECT_TRUE(name_reserved_word(name)) << name;
    for (const char *name : {"Ann", "Ann@", "@BRD", "Ann@B-D", "Ann@ABCDEFGHIJK", "Ann @ Lee"})
        EXPECT_FALSE(name_reserved_word(name)) << name;
    EXPECT_TRUE(name_of_board("Ann@brd", "BRD"));
    EXPECT_FALSE(name_of_board("Ann@BRD", "NAM"));
    EXPECT_FALSE(name_of_board("Ann", "BRD"));
}

/* A state directory of the test's own. */
class BoardAccounts : public ::testing::Test {
  protected:
    void SetUp() override { log_to_stdout(0); }
    void TearDown() override { accounts_close(); }
    bool open()
    {
        std::string why;
        accounts_close();
        bool ok = accounts_open(dir.path + "/state", 0, &why) == 0;
        EXPECT_TRUE(ok) << why;
        return ok;
    }
    std::string file() const { return dir.path + "/state/accounts"; }
    scratch_dir dir;
};

TEST_F(BoardAccounts, AnAccountKeepsItsSystemAndLocalAccountsAreWrittenAsBefore)
{
    ASSERT_TRUE(open());
    account a = account_new("Ann@BRD");
    a.created = a.last_login = 9;
    a.board = "BRD";
    ASSERT_EQ(account_create(a, NO_PASSWORD), 0);
    account b = account_new("Bob");
    b.created = b.last_login = 8;
    ASSERT_EQ(account_create(b, "$y$j9T$b$b"), 0);
    std::string text = read_file(file());
    EXPECT_EQ(text.substr(text.find('\n') + 1), "Ann@BRD\t!\t9\t9\t0\tauto\ty\tscreen\ty\tBRD\n"
                                                "Bob\t$y$j9T$b$b\t8\t8\t0\tauto\ty\tscreen\ty\n");
    ASSERT_TRUE(open());
    EXPECT_EQ(account_find("ann@brd")->board, "BRD");
    EXPECT_EQ(account_find("bob")->board, "");
}

TEST_F(BoardAccounts, ABoardFieldThatDoesNotFitTheAccountIsDamage)
{
    ASSERT_EQ(mkdir((dir.path + "/state").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(file(), "Ann@BRD\t!\t1\t2\t0\tauto\ty\tscreen\ty\tBRD\n"
                                   "Bea@BRD\t!\t1\t2\t0\tauto\ty\tscreen\ty\tNAM\n"
                                   "Cy\t!\t1\t2\t0\tauto\ty\tscreen\ty\tBRD\n"
                                   "Dee@BRD\t$y$j9T$a$b\t1\t2\t0\tauto\ty\tscreen\ty\tBRD\n"
                                   "Eve@B-D\t!\t1\t2\t0\tauto\ty\tscreen\ty\tB-D\n"
                                   "Fay@BRD\t!\t1\t2\t0\tauto\ty\tscreen\ty\t\n",
                           0600));
    ASSERT_TRUE(open());
    EXPECT_EQ(accounts_count(), 1u);
    EXPECT_NE(account_find("Ann@BRD"), nullptr);
}

/* A connection whose transport takes logins itself: the host's last
 * answer is kept. */
struct answered_conn : conn {
    login_verdict verdict = VERDICT_ACCEPT;
    std::string text;
    int answers = 0;
};
static void answered(conn *c, login_verdict v, int64_t, const std::string &text)
{
    answered_conn *a = static_cast<answered_conn *>(c);
    a->verdict = v;
    a->text = text;
    a->answers++;
}
static const conn_ops answering_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, answered};

TEST_F(BoardAccounts, AVouchedLoginIsLetInAsItsSystemsCallerAndNoOtherLoginIs)
{
    ASSERT_TRUE(open());
    account a = account_new("Ann@BRD");
    a.board = "BRD";
    ASSERT_EQ(account_create(a, NO_PASSWORD), 0);
    ASSERT_EQ(account_create(account_new("Old@NAM"), "$y$j9T$o$o"), 0);
    struct row {
        login_method method;
        const char *tag, *name;
        login_verdict verdict;
        const char *user, *text;
    } rows[] = {
        {LOGIN_VOUCHED, "brd", " Ann ", VERDICT_ACCEPT, "Ann@brd", ""},
        {LOGIN_VOUCHED, "NAM", "Bea", VERDICT_ACCEPT, "Bea@NAM", ""},
        {LOGIN_VOUCHED, "NAM", "Old", VERDICT_DISCONNECT, "", "That name belongs to an account of this BBS's own."},
        {LOGIN_VOUCHED, "NAM", "", VERDICT_DISCONNECT, "", "A caller from another system needs a name."},
        /* The account of a system's caller takes no password, from anywhere. */
        {LOGIN_PASSWORD, "", "Ann@BRD", VERDICT_REJECT, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        answered_conn c;
        conn_init(&c, &answering_ops, "test");
        c.peer = c.addr = "192.0.2.1";
        c.vouched_by = r.tag;
        login_request req{r.method, r.name, "anything"};
        conn_login(&c, &req);
        ASSERT_EQ(c.answers, 1);
        EXPECT_EQ(c.verdict, r.verdict);
        EXPECT_EQ(c.auth_user, r.user);
        EXPECT_EQ(c.text, r.text);
        conn_login_dropped(&c);
    }
}

TEST(BoardOptions, SystemsAndDoorCodesAreTakenFromTheCommandLineAndTheFile)
{
    scratch_dir d;
    ASSERT_TRUE(write_file(d.file("vantord.conf"), "rlogin = 0.0.0.0:513\n"
                                                   "rlogin-system = BRD:192.0.2.7:brd secret\n"
                                                   "door-code = t=trivia\n"));
    std::vector<std::string> words = {"vantord", "--config", d.file("vantord.conf"), "--rlogin-system",
                                      "NAM:[::1]::menu", "--door-code", "E=echo"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    host_options o;
    std::string why;
    ASSERT_EQ(options_parse(static_cast<int>(words.size()), argv.data(), &o, &why), 0) << why;
    EXPECT_EQ(o.rlogin.addr, "0.0.0.0");
    EXPECT_EQ(o.rlogin.port, 513);
    EXPECT_EQ(o.rlogin_systems, (std::vector<std::string>{"BRD:192.0.2.7:brd secret", "NAM:[::1]::menu"}));
    EXPECT_EQ(o.door_codes, (std::vector<std::string>{"t=trivia", "E=echo"}));
}

TEST(BoardOptions, ADoorCodeIsAKeyAndOneWord)
{
    struct row {
        const char *entry;
        int ok;
        char key;
        const char *code;
    } rows[] = {
        {"T=trivia", 1, 'T', "trivia"},
        {"t=Trivia-2", 1, 'T', "Trivia-2"},
        {"7=x", 1, '7', "x"},
        {"T=", 0, 0, ""},
        {"=trivia", 0, 0, ""},
        {"TT=trivia", 0, 0, ""},
        {"T=two words", 0, 0, ""},
        {"T=a/b", 0, 0, ""},
        {"#=trivia", 0, 0, ""},
        {"T=abcdefghijabcdefghijabcdefghijab", 1, 'T', "abcdefghijabcdefghijabcdefghijab"},
        {"T=abcdefghijabcdefghijabcdefghijabc", 0, 0, ""},
    };
    for (const row &r : rows) {
        char key = 0;
        std::string code;
        ASSERT_EQ(door_code_split(r.entry, &key, &code) == 0, r.ok == 1) << r.entry;
        if (r.ok) {
            EXPECT_EQ(key, r.key);
            EXPECT_EQ(code, r.code);
        }
    }
    std::vector<std::string> words = {"vantord", "--door-code", "T=two words"};
    std::vector<char *> argv = {&words[0][0], &words[1][0], &words[2][0], nullptr};
    host_options o;
    std::string why;
    EXPECT_EQ(options_parse(3, argv.data(), &o, &why), -1);
    EXPECT_EQ(why, "--door-code takes KEY=CODE, KEY a letter or digit and CODE a word of up to 32 characters");
}
