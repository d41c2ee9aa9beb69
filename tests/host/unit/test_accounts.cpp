/* The accounts store in-process: names in any letter case, the file as it
 * is rewritten, a damaged file read line by line, the accounts of other
 * systems' callers, and the logins they may take. */
#include "accounts/accounts.h"
#include "accounts/names.h"
#include "accounts_dir.h"
#include "dialogs/conn_login.h"
#include "files.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

/* The accounts file of a state directory of the test's own. */
class AccountsFile : public AccountsDir {
  protected:
    std::string file() const { return state() + "/accounts"; }
};

// Both times are set to the given number in place of the present time, so the test can write out
// the expected file text exactly: 7 becomes the two fields 7 and 7.
static account named(const std::string &name, int64_t created)
{
    account a = account_new(name);
    a.created = a.last_login = created;
    return a;
}

TEST_F(AccountsFile, ANameIsOneNameInAnyCase)
{
    ASSERT_TRUE(open());
    ASSERT_EQ(account_create(named("Ann Lee", 100), "$y$j9T$salt$hash"), 0);
    for (const char *spelling : {"Ann Lee", "ANN LEE", "ann lee", "aNN lEE"}) {
        const account *a = account_find(spelling);
        ASSERT_NE(a, nullptr) << spelling;
        EXPECT_EQ(a->name, "Ann Lee") << "the name keeps the spelling it was registered with";
        EXPECT_STREQ(account_hash(spelling), "$y$j9T$salt$hash");
    }
    // A name that is taken gives 1, where success gives 0.
    EXPECT_EQ(account_create(named("ANN LEE", 200), "$y$j9T$other$hash"), 1);
    EXPECT_STREQ(account_hash("Ann Lee"), "$y$j9T$salt$hash") << "a refused name changes nothing";
    // Names are compared whole: one letter less or a space more at the end is another name.
    EXPECT_EQ(account_find("Ann Le"), nullptr);
    EXPECT_EQ(account_find("Ann Lee "), nullptr);

    /* A save under another spelling keeps the stored one. */
    account a = *account_find("ann lee");
    // a is a copy of the stored account, so these changes reach the store only through
    // account_save.
    a.name = "ANN lee";
    a.width = 100;
    ASSERT_EQ(account_save(a), 0);
    EXPECT_EQ(account_find("Ann Lee")->name, "Ann Lee");
    EXPECT_EQ(account_find("Ann Lee")->width, 100);
    EXPECT_EQ(accounts_count(), 1u);
}

TEST_F(AccountsFile, EveryChangeRewritesTheWholeFileWhichReadsBackTheSame)
{
    ASSERT_TRUE(open());
    account b = named("Bob", 1700000000);
    // All five settings differ from those of a new account (0, auto, y, screen, y), so one lost or
    // written to the wrong column shows up in the text.
    b.width = 132;
    b.ansi = ANSI_OFF;
    b.linefeed = 'n';
    b.pagelen = 40;
    b.hotkeys = 0;
    ASSERT_EQ(account_create(b, "$y$j9T$b$b"), 0);
    account z = named("zed", 5);
    z.pagelen = PAGE_OFF;
    ASSERT_EQ(account_create(z, "!"), 0);
    // Created last but expected first: the order Bob, zed, Amy makes sure that the file is sorted
    // and does not merely follow creation.
    ASSERT_EQ(account_create(named("Amy", 7), "$y$j9T$a$a"), 0);

    std::string text = read_file(file());
    EXPECT_EQ(text.rfind("# ", 0), 0u);
    // The text is compared from the second line on, so the wording of the heading may change
    // without breaking the test.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "Amy\t$y$j9T$a$a\t7\t7\t0\tauto\ty\tscreen\ty\n"
                                                "Bob\t$y$j9T$b$b\t1700000000\t1700000000\t132\toff\tn\t40\tn\n"
                                                "zed\t!\t5\t5\t0\tauto\ty\toff\ty\n")
        << "one account a line, in name order, whatever the case";
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    // The mask leaves only the permission bits. The file holds password hashes, so nobody but its
    // owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(stat((state() + "/accounts.tmp").c_str(), &st), 0) << "no temporary file is left";

    // From here on the values come from the file, which has to bring back each setting as it was,
    // the word off for PAGE_OFF included.
    ASSERT_TRUE(open());
    EXPECT_EQ(accounts_count(), 3u);
    const account *got = account_find("BOB");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width, 132);
    EXPECT_EQ(got->ansi, ANSI_OFF);
    EXPECT_EQ(got->linefeed, 'n');
    EXPECT_EQ(got->pagelen, 40);
    EXPECT_EQ(got->hotkeys, 0);
    EXPECT_EQ(account_find("Zed")->pagelen, PAGE_OFF);
    EXPECT_EQ(account_find("Zed")->hotkeys, 1);
}

TEST_F(AccountsFile, DamagedLinesAreSkippedAndTheFileKeptAsItWas)
{
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
    // Three of these lines load: Good One, Hot Off and Good Two. Dropped are the line without
    // tabs, the second GOOD ONE, Cleartext, whose second field is neither a hash nor "!", and Hot
    // Maybe, whose last field is neither y nor n. Good Two has eight fields instead of nine and no
    // newline at the end, and must load all the same.
    const std::string damaged = "# comment\n"
                                "Good One\t$y$j9T$a$b\t1\t2\t0\tauto\ty\tscreen\n"
                                "no tabs at all\n"
                                "GOOD ONE\t$y$j9T$a$c\t1\t2\t0\tauto\ty\tscreen\n"
                                "Cleartext\tpassword1\t1\t2\t0\tauto\ty\tscreen\n"
                                "Hot Maybe\t!\t1\t2\t0\tauto\ty\tscreen\tmaybe\n"
                                "Hot Off\t!\t1\t2\t0\tauto\ty\tscreen\tn\n"
                                "\n"
                                "Good Two\t!\t3\t4\t255\ton\tn\t5";
    ASSERT_TRUE(write_file(file(), damaged, 0600));
    ASSERT_TRUE(open());
    EXPECT_EQ(accounts_count(), 3u);
    EXPECT_STREQ(account_hash("good one"), "$y$j9T$a$b") << "the first line of a name counts";
    EXPECT_EQ(account_find("Cleartext"), nullptr);
    EXPECT_EQ(account_find("Hot Maybe"), nullptr);
    EXPECT_EQ(account_find("Hot Off")->hotkeys, 0);
    EXPECT_EQ(account_find("Good Two")->width, 255);
    EXPECT_EQ(account_find("Good Two")->hotkeys, 1) << "a line from before the setting has hot keys on";
    EXPECT_EQ(read_file(file()), damaged) << "the file is left alone until an account changes";

    /* The damaged file is kept beside itself. */
    DIR *d = opendir(state().c_str());
    // The copy's name goes on after the prefix with a part the test does not know, so the
    // directory is searched for it.
    std::string copy;
    for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
        if (std::string(e->d_name).rfind("accounts.damaged-", 0) == 0)
            copy = e->d_name;
    if (d != nullptr)
        closedir(d);
    // With no copy found the path below would be the directory itself, so the test stops here.
    ASSERT_NE(copy, "");
    EXPECT_EQ(read_file(state() + "/" + copy), damaged);
}

TEST(Names, TheRulesForANewName)
{
    struct row {
        std::string name;
        bool ok;
    };
    // The lengths are tried on both sides of each limit: 1 and 2, NAME_LEN_MAX and one more. A
    // space may stand inside a name but not at either end, and control characters are refused
    // anywhere.
    const row rows[] = {
        {"Al", true},
        {"A", false},
        {std::string(NAME_LEN_MAX, 'n'), true},
        {std::string(NAME_LEN_MAX + 1, 'n'), false},
        {" Ann", false},
        {"Ann ", false},
        {"Ann Lee", true},
        {"Tab\tName", false},
        {"Bell\aName", false},
        {"#hash", true},
    };
    // name_problem gives a null pointer for a good name, hence the comparison before it is set
    // against ok.
    for (const row &r : rows)
        EXPECT_EQ(name_problem(r.name) == nullptr, r.ok) << "'" << r.name << "'";
    for (const char *w : {"new", "NEW", "Sysop", "guest", "ALL"})
        EXPECT_TRUE(name_reserved_word(w)) << w;
    // Only the whole word is reserved, so a name that merely begins with "new" stays free.
    EXPECT_FALSE(name_reserved_word("Newton"));
}

TEST_F(AccountsFile, AnAccountKeepsItsSystemAndLocalAccountsAreWrittenAsBefore)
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

TEST_F(AccountsFile, ABoardFieldThatDoesNotFitTheAccountIsDamage)
{
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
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

TEST_F(AccountsFile, AVouchedLoginIsLetInAsItsSystemsCallerAndNoOtherLoginIs)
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
        answered_conn c{};
        conn_init(&c, &answering_ops, "test");
        c.peer = c.addr = "192.0.2.1";
        c.vouched_by = r.tag;
        login_request req{r.method, r.name, "anything", "", ""};
        conn_login(&c, &req);
        ASSERT_EQ(c.answers, 1);
        EXPECT_EQ(c.verdict, r.verdict);
        EXPECT_EQ(c.auth_user, r.user);
        EXPECT_EQ(c.text, r.text);
        conn_login_dropped(&c);
    }
}
