/* SSH keys in-process: key lines read as ssh-keygen reads them, the keys
 * file as it is written and read back (damaged lines too), and the relay's
 * key message. */
#include "accounts/accounts.h"
#include "accounts/key_line.h"
#include "accounts/ssh_keys.h"
#include "accounts_dir.h"
#include "files.h"
#include "program.h"
#include "ssh_client.h"
#include "transport/ssh_relay.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

/* What ssh-keygen -l says of a line, without its newline. */
static std::string keygen_listing(const scratch_dir &dir, const std::string &line)
{
    // ssh-keygen reads its key from a file, so each call writes the line over the same scratch
    // file.
    std::string file = dir.file("listed.pub");
    write_file(file, line + "\n");
    std::string out = run_program({"ssh-keygen", "-lf", file}).out;
    return out.substr(0, out.find('\n'));
}

/* Bytes in base64, as OpenSSL writes it. */
static std::string base64_of(const std::string &bytes)
{
    // Each three bytes, or part of three, become four characters, and EVP_EncodeBlock adds a NUL:
    // 4 bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    // The count returned leaves out the NUL, so this cuts it off.
    out.resize(static_cast<size_t>(n));
    return out;
}

/* s as an SSH string: its length in four bytes, big-endian, then s. */
static std::string ssh_string(const std::string &s)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; i++)
        out[static_cast<size_t>(i)] = static_cast<char>(s.size() >> (24 - 8 * i));
    return out + s;
}

/* An RSA public key line whose modulus has modulus_bytes bytes (its top
 * bit set, so a zero byte leads it; the blob is 23 bytes more), whatever
 * its primes. */
static std::string rsa_line(size_t modulus_bytes)
{
    // SSH numbers are signed, so without the zero byte a modulus starting with 0xc5 would read as
    // negative.
    std::string n(1, '\0');
    n += '\xc5';
    // The first and last bytes are set apart from the filling, so modulus_bytes must be at least
    // 2, or the subtraction wraps round.
    n.append(modulus_bytes - 2, '\x3b');
    n += '\x01';
    // The 23 extra bytes are 4 + 7 for the type, 4 + 3 for the exponent, 4 for the modulus's
    // length and 1 for its zero byte. The exponent is given its length because it has a NUL in the
    // middle.
    return "ssh-rsa " + base64_of(ssh_string("ssh-rsa") + ssh_string(std::string("\x01\x00\x01", 3)) + ssh_string(n)) + " made";
}

/* Keys of every kind, made once with ssh-keygen. */
class KeyLines : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir = new scratch_dir;
        // bits is 0 for Ed25519, whose keys have one size. The RSA 1024 and DSA keys are made in
        // order to be refused.
        const struct {
            const char *name, *type;
            int bits;
        } kinds[] = {{"ed25519", "ed25519", 0}, {"ecdsa256", "ecdsa", 256}, {"ecdsa384", "ecdsa", 384},
                     {"ecdsa521", "ecdsa", 521}, {"rsa2048", "rsa", 2048},  {"rsa1024", "rsa", 1024},
                     {"dsa", "dsa", 1024}};
        for (const auto &k : kinds)
            make_ssh_key(*dir, k.name, k.type, k.bits, std::string("made as ") + k.name);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string line_of(const char *name) { return public_line(dir->file(name)); }
    static scratch_dir *dir;
};
scratch_dir *KeyLines::dir;

TEST_F(KeyLines, TakenAndRefusedAsTheTableSays)
{
    const std::string ed = line_of("ed25519");
    const std::string ed_type = ed.substr(0, ed.find(' '));
    // The base64 is what stands between the first blank and the second, without the comment.
    const std::string ed64 = ed.substr(ed.find(' ') + 1, ed.find(' ', ed.find(' ') + 1) - ed.find(' ') - 1);
    // The two rows on length fill up the comment behind this prefix, so that the line has exactly
    // KEY_LINE_MAX characters or one more.
    const std::string long_comment = ed_type + " " + ed64 + " ";
    struct row {
        const char *what;
        std::string line;
        const char *refused; /* the start of the refusal, or null */
        bool as_keygen;      /* the listing must be ssh-keygen's */
    };
    // An Ed25519 blob has 4 + 11 + 4 + 32 = 51 bytes, which is 68 base64 characters without
    // padding. One character less breaks the base64 itself, while four less, or "AAAA" more, leave
    // it valid and make the blob three bytes too short or too long. For the RSA rows, a modulus of
    // RELAY_KEY_MAX / 4 * 3 - 23 bytes makes a blob of RELAY_KEY_MAX / 4 * 3, and one byte more
    // starts another group of four characters.
    const std::vector<row> rows = {
        {"Ed25519", ed, nullptr, true},
        {"ECDSA P-256", line_of("ecdsa256"), nullptr, true},
        {"ECDSA P-384", line_of("ecdsa384"), nullptr, true},
        {"ECDSA P-521", line_of("ecdsa521"), nullptr, true},
        {"RSA 2048", line_of("rsa2048"), nullptr, true},
        {"no comment, blanks around", "  " + ed_type + "\t" + ed64 + " \t", nullptr, true},
        {"RSA 1024", line_of("rsa1024"), "An RSA key needs 2048 bits or more; this one has 1024.", false},
        {"DSA", line_of("dsa"), "Keys of that type are not taken", false},
        {"a certificate's type", "ssh-ed25519-cert-v01@openssh.com " + ed64, "Keys of that type are not taken",
         false},
        {"options before the type", "from=\"10.0.0.1\",no-pty " + ed, "Options before the key's type", false},
        {"a quoted option with a blank", "command=\"echo hi\" " + ed, "Options before the key's type", false},
        {"not a key line", "hello there", "That is not a key line", false},
        {"no base64", ed_type, "The line has no key after its type.", false},
        {"a character outside base64", ed_type + " " + ed64.substr(0, 10) + "!" + ed64.substr(11),
         "The key's base64 text is damaged.", false},
        {"base64 cut short", ed_type + " " + ed64.substr(0, ed64.size() - 1), "The key's base64 text is damaged.",
         false},
        {"the key cut short", ed_type + " " + ed64.substr(0, ed64.size() - 4), "The key is damaged.", false},
        {"base64 with padding inside", ed_type + " " + ed64.substr(0, 8) + "AA==" + ed64.substr(12),
         "The key's base64 text is damaged.", false},
        {"bytes after the key", ed_type + " " + ed64 + "AAAA", "The key is damaged.", false},
        {"another type than the line names", "ssh-rsa " + ed64, "The key is not of the type the line names.",
         false},
        {"a control character", ed + "\x01", "That line holds a control character.", false},
        {"not UTF-8", ed + " \xff", "That line is not valid UTF-8.", false},
        {"16 KiB", long_comment + std::string(KEY_LINE_MAX - long_comment.size(), 'c'), nullptr, false},
        {"16 KiB and a byte", long_comment + std::string(KEY_LINE_MAX + 1 - long_comment.size(), 'c'),
         "That line is longer than 16 KiB", false},
        {"an RSA key whose text just fits the relay", rsa_line(RELAY_KEY_MAX / 4 * 3 - 23), nullptr, false},
        {"an RSA key whose text does not", rsa_line(RELAY_KEY_MAX / 4 * 3 - 22), "That key is too large", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        public_key k{};
        std::string problem = key_parse(r.line, &k);
        if (r.refused != nullptr) {
            // Just the start is compared, since some refusals go on after the part a row gives.
            EXPECT_EQ(problem.substr(0, strlen(r.refused)), r.refused);
            continue;
        }
        ASSERT_EQ(problem, "");
        public_key back{};
        // What the keys file stores is key_line's text, so a key that is taken has to survive
        // being written and parsed again.
        ASSERT_EQ(key_parse(key_line(k), &back), "") << "the stored line reads back";
        EXPECT_EQ(back.blob, k.blob);
        EXPECT_EQ(back.comment, k.comment);
        if (r.as_keygen) {
            EXPECT_EQ(key_listing(k), keygen_listing(*dir, r.line));
        }
        if (r.line.size() == KEY_LINE_MAX) {
            // At the limit the long comment must come back uncut.
            EXPECT_EQ(key_line(k), r.line) << "taken whole";
        }
    }
}

/* A state directory of the test's own with two accounts, one of them the
 * console's, opened as the host opens it. */
class KeysFile : public AccountsDir {
  protected:
    void SetUp() override
    {
        AccountsDir::SetUp();
        // The accounts must be open before account_create can add to them.
        ASSERT_TRUE(open());
        account a = account_new("Ann Lee");
        ASSERT_EQ(account_create(a, "$y$j9T$salt$hash"), 0);
        // NO_PASSWORD is what makes this the console's account, the one keys_add refuses.
        ASSERT_EQ(account_create(account_new("Sysop"), NO_PASSWORD), 0);
        // Ten keys are enough to fill an account with 8, try a ninth, and have one to spare for
        // the accounts that take none.
        for (int i = 0; i < 10; i++)
            made.push_back(make_ssh_key(dir, "key" + std::to_string(i), "ed25519", 0, "key " + std::to_string(i)));
    }
    public_key key(size_t i)
    {
        public_key k{};
        EXPECT_EQ(key_parse(public_line(made[i]), &k), "");
        return k;
    }
    std::string file() const { return state() + "/" + KEYS_FILE; }
    std::vector<std::string> made;
};

TEST_F(KeysFile, EightKeysAnAccountKeptInTheirOrderAcrossARestart)
{
    EXPECT_NE(access(file().c_str(), F_OK), 0) << "no file until there is a key";
    // The name is given in small letters here and otherwise below, yet the keys belong to the one
    // account "Ann Lee".
    for (size_t i = 0; i < KEYS_PER_ACCOUNT; i++)
        ASSERT_EQ(keys_add("ann lee", key(i)), "") << i;
    EXPECT_EQ(keys_add("Ann Lee", key(KEYS_PER_ACCOUNT)), "An account has at most 8 keys: remove one first.");
    public_key gone;
    // Places count from 0, so this takes out the oldest key and the others move up.
    ASSERT_EQ(keys_remove("Ann Lee", 0, &gone), 0);
    EXPECT_EQ(gone.fingerprint, key(0).fingerprint);
    // Seven keys are held now, so this refusal comes from the duplicate and not from the limit.
    EXPECT_EQ(keys_add("Ann Lee", key(1)), "That key is already one of the account's.");
    ASSERT_EQ(keys_add("Ann Lee", key(KEYS_PER_ACCOUNT)), "");
    // Eight keys have places 0 to 7, so 8 is the first place past the end.
    EXPECT_EQ(keys_remove("Ann Lee", KEYS_PER_ACCOUNT, &gone), -1);
    EXPECT_EQ(keys_add("Sysop", key(9)), "This account logs in at the console only, and takes no keys.");
    // An account that does not exist gets the same answer as the console's.
    EXPECT_EQ(keys_add("Nobody", key(9)), "This account logs in at the console only, and takes no keys.");

    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Opening again reads the keys back from the file, as a restart would.
    ASSERT_TRUE(open());
    std::vector<public_key> held = keys_of("ANN LEE");
    ASSERT_EQ(held.size(), KEYS_PER_ACCOUNT);
    for (size_t i = 0; i < held.size(); i++)
        EXPECT_EQ(held[i].fingerprint, key(i + 1).fingerprint) << i;
    EXPECT_EQ(held[0].comment, "key 1");
    // The file has one line before its keys. The first key then starts right after that newline:
    // the account's name as created, a tab and the public line.
    EXPECT_EQ(read_file(file()).find("Ann Lee\t" + public_line(made[1]) + "\n"), read_file(file()).find('\n') + 1);
}

TEST_F(KeysFile, AKeyMatchesByItsTypeAndBlobForItsOwnAccountOnly)
{
    public_key k = key(0);
    ASSERT_EQ(keys_add("Ann Lee", k), "");
    const public_key *found = keys_match("aNN lEE", k.type, k.base64);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fingerprint, k.fingerprint);
    // The right blob under another type does not match, nor does the right type with another blob.
    EXPECT_EQ(keys_match("Ann Lee", "ssh-rsa", k.base64), nullptr);
    EXPECT_EQ(keys_match("Ann Lee", k.type, key(1).base64), nullptr);
    // The base64 must be equal from its first character on; a tail of it is not enough.
    EXPECT_EQ(keys_match("Ann Lee", k.type, k.base64.substr(1)), nullptr);
    EXPECT_EQ(keys_match("Nobody", k.type, k.base64), nullptr);
}

TEST_F(KeysFile, DamagedLinesAreSkippedLoggedAndTheFileKept)
{
    const std::string good = "Ann Lee\t" + public_line(made[0]) + "\n";
    // After the comment and a good line come a line with a blank for its tab, an unknown account,
    // the console's account, a key cut short and a repeat of the good line.
    std::string text = "# a comment\n" + good + "Ann Lee " + public_line(made[1]) + "\n" + "Nobody\t" +
                       public_line(made[2]) + "\n" + "Sysop\t" + public_line(made[3]) + "\n" + "Ann Lee\tssh-ed25519 AAAA\n" +
                       good;
    // Nine more lines use keys 4 to 9 and then, by the remainder, 0, 1 and 2. With key 0 already
    // held, keys 4 to 9 make seven, 0 is a repeat, 1 is the eighth and 2 is one too many.
    for (size_t i = 4; i < 4 + KEYS_PER_ACCOUNT + 1; i++)
        text += "Ann Lee\t" + public_line(made[i % made.size()]) + "\n";
    ASSERT_TRUE(write_file(file(), text, 0600));
    // Damaged lines do not keep the accounts from opening.
    ASSERT_TRUE(open());
    std::vector<public_key> held = keys_of("Ann Lee");
    ASSERT_EQ(held.size(), KEYS_PER_ACCOUNT);
    EXPECT_EQ(held[0].fingerprint, key(0).fingerprint);
    EXPECT_TRUE(keys_of("Sysop").empty()) << "the console's account takes no keys";
    EXPECT_TRUE(keys_of("Nobody").empty());
    /* The damaged copy holds the file as it was. */
    int copies = 0;
    DIR *d = opendir(state().c_str());
    for (struct dirent *e; (e = readdir(d)) != nullptr;)
        if (std::string(e->d_name).rfind(std::string(KEYS_FILE) + ".damaged-", 0) == 0) {
            copies++;
            EXPECT_EQ(read_file(state() + "/" + e->d_name), text);
        }
    closedir(d);
    // One opening makes one copy, however many lines are damaged.
    EXPECT_EQ(copies, 1);
}

TEST_F(KeysFile, AFileLargerThanTheAccountsCanFillIsRefused)
{
    /* Two accounts hold at most 16 key lines of 16 KiB. */
    std::string line = "Ann Lee\t" + public_line(made[0]) + " ";
    // "Ann Lee" and the tab take 8 characters, so the key line behind them is exactly KEY_LINE_MAX
    // long.
    line.resize(KEY_LINE_MAX + 8, 'x');
    std::string text;
    // The text has to pass what three full accounts would need, 24 lines with 40 bytes to spare on
    // each. At 16 KiB that is 394176 bytes; a line here has 16393, so the loop stops after 25.
    while (text.size() <= 3 * KEYS_PER_ACCOUNT * (KEY_LINE_MAX + 40))
        text += line + "\n";
    ASSERT_TRUE(write_file(file(), text, 0600));
    std::string why;
    // SetUp left the accounts open, so they are closed before the call that must fail.
    accounts_close();
    EXPECT_EQ(accounts_open(state(), 0, &why), -1);
    EXPECT_NE(why.find("cannot read " + file() + ": File too large"), std::string::npos) << why;
}

TEST(RelayKey, EncodedWithinItsBoundsAndDecodedOnlyWhole)
{
    // The key is as long as the bound allows, which shows that the bound itself is still accepted.
    relay_key k{1, "Ann Lee", "ssh-ed25519", std::string(RELAY_KEY_MAX, 'A')};
    std::string body;
    ASSERT_EQ(relay_key_encode(k, &body), 0);
    relay_key back{};
    ASSERT_EQ(relay_key_decode(body.data(), body.size(), &back), 0);
    EXPECT_EQ(back.is_signed, 1);
    EXPECT_EQ(back.name, k.name);
    EXPECT_EQ(back.type, k.type);
    EXPECT_EQ(back.key, k.key);

    struct row {
        const char *what;
        relay_key k;
    };
    // Each row goes one character past a single bound and keeps the other fields short, so the
    // refusal can come from that field alone.
    const row past[] = {
        {"a name too long", {0, std::string(RELAY_NAME_MAX + 1, 'n'), "ssh-ed25519", "AAAA"}},
        {"a type too long", {0, "Ann", std::string(RELAY_KEY_TYPE_MAX + 1, 't'), "AAAA"}},
        {"a key too long", {0, "Ann", "ssh-ed25519", std::string(RELAY_KEY_MAX + 1, 'A')}},
    };
    for (const row &r : past)
        EXPECT_EQ(relay_key_encode(r.k, &body), -1) << r.what;

    ASSERT_EQ(relay_key_encode(relay_key{0, "Ann", "ssh-rsa", "AAAA"}, &body), 0);
    // The body starts with the signed byte and the length of the name. Its first 4 bytes therefore
    // end after "An", and its first 8 hold "Ann" but not the whole type. The row on the name's
    // length replaces byte 1 and leaves the rest as it was.
    const std::vector<std::pair<const char *, std::string>> broken = {
        {"empty", ""},
        {"cut in the name", body.substr(0, 4)},
        {"cut in the type", body.substr(0, 8)},
        {"a signed byte of 2", std::string(1, '\2') + body.substr(1)},
        {"a name length past the bound", body.substr(0, 1) + static_cast<char>(RELAY_NAME_MAX + 1) + body.substr(2)},
        {"a key past the bound", body + std::string(RELAY_KEY_MAX, 'A')},
    };
    for (const auto &b : broken)
        EXPECT_EQ(relay_key_decode(b.second.data(), b.second.size(), &back), -1) << b.first;
}
