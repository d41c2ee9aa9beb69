/* SSH keys, with the real OpenSSH client: a caller adds a key through the
 * settings and then logs in with it over SSH with no password; other keys
 * fall through to the password without costing a failed login; the lines
 * the dialog takes and refuses; the sysop's tools; the keys file through a
 * crash. */
#include "attached.h"
#include "occurrences.h"
#include "program.h"
#include "ssh_client.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

/* The fingerprint ssh-keygen shows for a key: "SHA256:...". */
static std::string fingerprint_of(const std::string &key)
{
    std::string out = run_program({"ssh-keygen", "-lf", key + ".pub"}).out;
    size_t at = out.find("SHA256:");
    return at == std::string::npos ? "" : out.substr(at, out.find(' ', at) - at);
}

/* From the main menu to the SSH keys of the settings. */
static bool open_keys(tn_client &c)
{
    c.send("s");
    if (!c.wait_text("  K  SSH keys\r\n") || !c.wait_text("Your choice: "))
        return false;
    c.send("k");
    return c.wait_text("SSH keys of ") && c.wait_text("Your choice: ");
}

/* At the keys' choice: paste line, and wait for what the dialog says
 * first, then for the next choice. */
static bool paste_key(tn_client &c, const std::string &line, const std::string &said)
{
    c.send("a");
    if (!c.wait_text("Paste the key's line (Enter to go back): "))
        return false;
    c.send(line + "\r\n");
    return c.wait_text(said, 10000) && c.wait_text("Your choice: ");
}

/* At the keys' choice: remove key number n. */
static bool remove_key(tn_client &c, int n)
{
    c.send("r");
    if (!c.wait_text("Number of the key to remove (Enter to go back): "))
        return false;
    c.send(std::to_string(n) + "\r\n");
    return c.wait_text("Key " + std::to_string(n) + " removed.") && c.wait_text("Your choice: ");
}

/* Leave from the keys' choice: back, back, and goodbye. */
static bool leave_from_keys(tn_client &c)
{
    c.send("q");
    if (!c.wait_text("Settings"))
        return false;
    c.send("q");
    if (!c.wait_text("Main menu"))
        return false;
    c.send("g");
    return c.wait_text("Goodbye");
}

/* A telnet call of name (registered first if need be) that adds the key's
 * line and leaves. */
static bool add_by_telnet(vantord_proc &v, const std::string &name, const std::string &line)
{
    tn_client t;
    return t.connect_to(v.port) && login(t, name) && open_keys(t) && paste_key(t, line, "Key added") &&
           leave_from_keys(t) && t.wait_closed();
}

/* What an SSH login with these keys comes to: the menu with no password
 * asked (1), or the password prompt (0); -1 for neither. */
static int ssh_with_keys(ssh_client &c, int port, const std::string &name, const std::vector<std::string> &keys)
{
    ssh_settings s;
    s.identities = keys;
    if (!c.connect_ssh(port, name, s))
        return -1;
    int seen = c.wait_first({"Your choice: ", "assword: "}, 10000);
    return seen == 0 ? 1 : seen == 1 ? 0 : -1;
}

/* vantord taking telnet and SSH callers, and keys made for the tests. */
class SshKeys : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(v.start(args()));
        ASSERT_GT(port = ssh_port_of(v), 0);
        ASSERT_FALSE((own = make_ssh_key(keys, "own", "ed25519", 0, "ann@laptop")).empty());
        ASSERT_FALSE((other = make_ssh_key(keys, "other", "ed25519", 0, "someone else")).empty());
    }
    virtual std::vector<std::string> args() { return {"--ssh", "127.0.0.1:0", "--fail-delay", "0.2"}; }
    vantord_proc v;
    int port = 0;
    scratch_dir keys;
    std::string own, other;
};

TEST_F(SshKeys, AKeyAddedOverTelnetLogsInOverSshUntilItIsRemoved)
{
    {
        tn_client t;
        ASSERT_TRUE(t.connect_to(v.port));
        ASSERT_TRUE(login(t, "Ann Key"));
        ASSERT_TRUE(open_keys(t));
        const std::string listed = "  1  256 " + fingerprint_of(own) + " ann@laptop (ED25519)\r\n";
        ASSERT_TRUE(paste_key(t, public_line(own), listed));
        EXPECT_TRUE(v.wait_log("ssh key added for Ann Key: ssh-ed25519 " + fingerprint_of(own)));
        ASSERT_TRUE(leave_from_keys(t));
    }
    {
        /* The same name over SSH with that key: the menu, no password. */
        ssh_client c;
        size_t from = v.mark();
        ASSERT_EQ(ssh_with_keys(c, port, "ann key", {own}), 1) << c.text;
        EXPECT_EQ(c.text.find("assword"), std::string::npos);
        EXPECT_NE(c.text.find("Hello, Ann Key."), std::string::npos);
        EXPECT_TRUE(v.wait_log("login: Ann Key (ssh key " + fingerprint_of(own) + ", 127.0.0.1:", 5000, from));
        c.send("g");
        EXPECT_EQ(c.wait_exit(), 0);
    }
    {
        /* Another key: asked for the password, which still logs in. */
        ssh_client c;
        size_t from = v.mark();
        ASSERT_EQ(ssh_with_keys(c, port, "Ann Key", {other}), 0) << c.text;
        c.send(std::string(TEST_PASSWORD) + "\n");
        EXPECT_TRUE(c.wait_text("Hello, Ann Key."));
        EXPECT_TRUE(v.wait_log("login: Ann Key (127.0.0.1:", 5000, from));
        EXPECT_EQ(v.log().find("login failed", from), std::string::npos) << "a refused key is no failed login";
        c.send("g");
        EXPECT_EQ(c.wait_exit(), 0);
    }
    {
        tn_client t;
        ASSERT_TRUE(t.connect_to(v.port));
        ASSERT_TRUE(login(t, "Ann Key"));
        ASSERT_TRUE(open_keys(t));
        size_t shown = t.text.size();
        ASSERT_TRUE(remove_key(t, 1));
        EXPECT_NE(t.text.find("None yet", shown), std::string::npos);
        EXPECT_TRUE(v.wait_log("ssh key removed from Ann Key: ssh-ed25519 " + fingerprint_of(own)));
        ASSERT_TRUE(leave_from_keys(t));
    }
    {
        /* Removed: the key no longer does. */
        ssh_client c;
        EXPECT_EQ(ssh_with_keys(c, port, "Ann Key", {own}), 0) << c.text;
    }
}

/* A long pause after a failed login, which no refused key may cost. */
class SshKeysSlow : public SshKeys {
  protected:
    std::vector<std::string> args() override { return {"--ssh", "127.0.0.1:0", "--fail-delay", "3"}; }
};

TEST_F(SshKeysSlow, RefusedKeysCostNoPauseAndNoFailedLogin)
{
    ASSERT_TRUE(add_by_telnet(v, "Ann Key", public_line(own)));

    /* Three keys that are not the account's: had each been a failed login,
     * the first would have cost 3 s, and the wrong password after them
     * would end the call. */
    std::vector<std::string> strangers;
    for (const char *name : {"k1", "k2", "k3"})
        strangers.push_back(make_ssh_key(keys, name, "ed25519", 0, name));
    size_t from = v.mark();
    ssh_client c;
    long long started = ms_now();
    ASSERT_EQ(ssh_with_keys(c, port, "Ann Key", strangers), 0) << c.text;
    EXPECT_LT(ms_now() - started, 2500);
    c.send("not the password\n");
    ASSERT_TRUE(c.wait_text("assword: ", 10000)) << c.text;
    c.send(std::string(TEST_PASSWORD) + "\n");
    EXPECT_TRUE(c.wait_text("Hello, Ann Key."));
    EXPECT_TRUE(v.wait_log("login: Ann Key (127.0.0.1:", 5000, from));
    EXPECT_EQ(occurrences(v.log(), "login failed"), 1u);
}

TEST_F(SshKeys, ANameLockedForTheAddressTakesNoKeyEither)
{
    ASSERT_TRUE(add_by_telnet(v, "Ann Key", public_line(own)));

    /* Ten wrong passwords from this address lock the name here. */
    for (int call = 0; call < 4 && !v.wait_log("login name Ann Key locked", 100); call++) {
        ssh_client c;
        ASSERT_TRUE(c.connect_ssh(port, "Ann Key"));
        for (int i = 0; i < 3 && c.wait_text("assword: ", 10000); i++)
            c.send("not the password\n");
        c.wait_exit(10000);
    }
    ASSERT_TRUE(v.wait_log("login name Ann Key locked"));
    ssh_client c;
    ASSERT_EQ(ssh_with_keys(c, port, "Ann Key", {own}), 0) << c.text;
    c.send(std::string(TEST_PASSWORD) + "\n");
    EXPECT_TRUE(v.wait_log("login refused: Ann Key from 127.0.0.1: the name is locked"));
    EXPECT_EQ(v.log().find("login: Ann Key (ssh key"), std::string::npos);
}

TEST_F(SshKeys, ANewCallerOverSshRegistersAndThenAddsAKey)
{
    ssh_client c;
    ssh_settings s;
    s.identities = {own};
    ASSERT_TRUE(ssh_register(c, port, "Neo Key", TEST_PASSWORD, s)) << c.text;
    EXPECT_EQ(c.text.find("assword: "), std::string::npos);
    ASSERT_TRUE(open_keys(c));
    ASSERT_TRUE(paste_key(c, public_line(own), "Key added"));
    ASSERT_TRUE(leave_from_keys(c));
    EXPECT_EQ(c.wait_exit(), 0);

    ssh_client again;
    EXPECT_EQ(ssh_with_keys(again, port, "Neo Key", {own}), 1) << again.text;
}

/* A key's line with its comment made of fill, size bytes in all. */
static std::string padded_line(const std::string &key_line, size_t size, char fill)
{
    std::string line = key_line.substr(0, key_line.rfind(' ')) + " ";
    line.append(size - line.size(), fill);
    return line;
}

/* The default flood guard (8192 bytes a second), which a pasted key line
 * of 16 KiB must pass. */
class SshKeysFlood : public SshKeys {
  protected:
    std::vector<std::string> args() override { return {"--ssh", "127.0.0.1:0", "--flood-bytes", "8192"}; }
};

TEST_F(SshKeysFlood, TheLinesTheDialogTakesAndRefuses)
{
    tn_client t;
    ASSERT_TRUE(t.connect_to(v.port));
    ASSERT_TRUE(login(t, "Ann Key"));
    ASSERT_TRUE(open_keys(t));

    struct row {
        const char *what;
        std::string line;
        std::string said;
    };
    auto made = [&](const char *name, const char *type, int bits) {
        return public_line(make_ssh_key(keys, name, type, bits, name));
    };
    const std::string ed = public_line(own);
    const std::string base64 = ed.substr(ed.find(' ') + 1, ed.rfind(' ') - ed.find(' ') - 1);
    const std::string full = padded_line(ed, 16 * 1024, 'c');
    const std::vector<row> rows = {
        {"Ed25519", ed, "  1  256 SHA256:"},
        {"ECDSA 256", made("ecdsa256", "ecdsa", 256), "  2  256 SHA256:"},
        {"ECDSA 384", made("ecdsa384", "ecdsa", 384), "  3  384 SHA256:"},
        {"ECDSA 521", made("ecdsa521", "ecdsa", 521), "  4  521 SHA256:"},
        {"RSA 2048", made("rsa2048", "rsa", 2048), "  5  2048 SHA256:"},
        {"RSA 1024", made("rsa1024", "rsa", 1024), "An RSA key needs 2048 bits or more; this one has 1024."},
        {"options before the type", "no-pty,from=\"10.0.0.1\" " + public_line(other),
         "Options before the key's type are not taken here"},
        {"bad base64", "ssh-ed25519 " + base64.substr(0, 20) + "*" + base64.substr(21) + " x",
         "The key's base64 text is damaged."},
        {"a line of 16 KiB, taken whole", padded_line(public_line(other), 16 * 1024, 'w'),
         std::string(40, 'w') + " (ED25519)\r\n"},
        {"a line of 16 KiB and a byte", full + "c", "That line is longer than 16 KiB"},
        {"the same key again", ed, "That key is already one of the account's."},
        {"a seventh", made("seventh", "ed25519", 0), "  7  256 SHA256:"},
        {"an eighth", made("eighth", "ed25519", 0), "  8  256 SHA256:"},
        {"a ninth", made("ninth", "ed25519", 0), "An account has at most 8 keys: remove one first."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(paste_key(t, r.line, r.said)) << t.text.substr(t.text.size() > 2000 ? t.text.size() - 2000 : 0);
    }
    ASSERT_TRUE(v.wait_log("ssh key added for Ann Key: ssh-ed25519 " + fingerprint_of(keys.file("eighth"))));
    EXPECT_EQ(occurrences(v.log(), "ssh key added for Ann Key"), 8u);
    EXPECT_EQ(v.log().find("flood guard"), std::string::npos);

    /* The next prompt takes lines of the usual length again. */
    t.send("r");
    ASSERT_TRUE(t.wait_text("Number of the key to remove (Enter to go back): "));
    size_t from = t.text.size();
    t.send(std::string(2000, 'x') + "\r\n");
    ASSERT_TRUE(t.wait_text("There is no key of that number."));
    std::string echoed = t.text.substr(from);
    EXPECT_EQ(echoed.find(std::string(1000, 'x')), std::string::npos);
    EXPECT_NE(echoed.find(std::string(999, 'x')), std::string::npos);
}

TEST(SshKeysSysop, TheSysopListsAndRemovesAnyAccountsKeys)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--console-line", "--ssh", "127.0.0.1:0"}));
    scratch_dir keys;
    std::string key = make_ssh_key(keys, "key", "ed25519", 0, "bea@desk");
    ASSERT_TRUE(add_by_telnet(v, "Bea Key", public_line(key)));

    attached a;
    ASSERT_TRUE(a.start(v.state));
    ASSERT_TRUE(a.wait_screen("Your choice: "));
    ASSERT_TRUE(a.step("o", "  K  SSH keys of an account\r\n"));
    ASSERT_TRUE(a.step("k\r", "Whose SSH keys (a user name; Enter to go back): "));
    ASSERT_TRUE(a.step("Nobody Here\r", "There is no user of that name."));
    ASSERT_TRUE(a.step("bea key\r", "SSH keys of Bea Key\r\n  1  256 " + fingerprint_of(key) + " bea@desk (ED25519)"));
    EXPECT_EQ(a.screen.find("  A  Add a key"), std::string::npos) << "the sysop only lists and removes";
    ASSERT_TRUE(a.step("a", "There is no such choice."));
    ASSERT_TRUE(a.step("r", "Number of the key to remove (Enter to go back): "));
    ASSERT_TRUE(a.step("2\r", "There is no key of that number."));
    ASSERT_TRUE(a.step("1\r", "Key 1 removed."));
    ASSERT_TRUE(a.wait_screen("  (none)"));
    EXPECT_TRUE(v.wait_log("L0 ssh key removed from Bea Key by the sysop: ssh-ed25519 " + fingerprint_of(key)));
    ASSERT_TRUE(a.step("q", "Operator tools"));

    ssh_client c;
    EXPECT_EQ(ssh_with_keys(c, ssh_port_of(v), "Bea Key", {key}), 0) << c.text;
}

TEST(SshKeysFile, AKeysRewriteKilledBeforeItsRenameLeavesTheOldFileWhole)
{
    scratch_dir dir;
    const std::string state = dir.file("state");
    const std::string file = state + "/ssh_keys";
    std::string first = make_ssh_key(dir, "first", "ed25519", 0, "first"),
                second = make_ssh_key(dir, "second", "ed25519", 0, "second");
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state}));
        ASSERT_TRUE(add_by_telnet(v, "Kim Key", public_line(first)));
    }
    const std::string before = read_file(file);
    ASSERT_NE(before.find("Kim Key\t" + public_line(first) + "\n"), std::string::npos) << before;
    {
        vantord_proc v;
        ASSERT_TRUE(v.start({"--state", state, "--crash-before-keys-rename"}));
        tn_client c;
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(login(c, "Kim Key"));
        ASSERT_TRUE(open_keys(c));
        c.send("a");
        ASSERT_TRUE(c.wait_text("Paste the key's line"));
        c.send(public_line(second) + "\r\n");
        int status = v.wait_exit(10000);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    /* The new file was written in full, beside the old one. */
    const std::string written = read_file(file + ".tmp");
    EXPECT_NE(written.find("Kim Key\t" + public_line(first) + "\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Kim Key\t" + public_line(second) + "\n"), std::string::npos) << written;
    EXPECT_EQ(read_file(file), before);

    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", state, "--ssh", "127.0.0.1:0"}));
    EXPECT_TRUE(v.wait_log("L- 1 SSH key of 1 account"));
    EXPECT_NE(access((file + ".tmp").c_str(), F_OK), 0);
    ssh_client c;
    EXPECT_EQ(ssh_with_keys(c, ssh_port_of(v), "Kim Key", {first}), 1) << c.text;
}
