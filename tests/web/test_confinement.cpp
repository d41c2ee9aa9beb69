/* The processes that parse strangers' bytes (the SSH gateway, an SSH
 * caller's process, the web gateway) hold nothing of the host's callers:
 * their memory, read through /proc as root can, has no account's password
 * hash and no other caller's typed text, and each runs without the means
 * to gain privileges, without being dumpable, and not as root. */
#include "files.h"
#include "ssh_client.h"
#include "web_run.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

/* What a reading of a process's memory found. */
struct memory_reading {
    size_t bytes = 0;            /* read in all */
    std::set<std::string> found; /* the needles that stand in it */
};

/* Read every readable mapping of pid's memory and look for the needles in
 * it. A region the kernel will not hand out (vvar, say) is passed over, and
 * so is one of a gigabyte or more (a sanitizer's shadow, never a heap). */
static memory_reading read_memory(pid_t pid, const std::vector<std::string> &needles)
{
    constexpr size_t CHUNK = 1 << 20, OVERLAP = 256, REGION_MAX = size_t(1) << 30;
    memory_reading r;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem == -1)
        return r;
    std::string window;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from, to;
        char perms[8];
        if (sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3 || perms[0] != 'r' || to - from >= REGION_MAX)
            continue;
        window.clear();
        for (unsigned long at = from; at < to; at += CHUNK) {
            std::string chunk(std::min<size_t>(CHUNK, to - at), '\0');
            ssize_t n = pread(mem, &chunk[0], chunk.size(), static_cast<off_t>(at));
            if (n <= 0)
                break;
            r.bytes += static_cast<size_t>(n);
            window.append(chunk, 0, static_cast<size_t>(n));
            for (const std::string &s : needles)
                if (window.find(s) != std::string::npos)
                    r.found.insert(s);
            window.erase(0, window.size() > OVERLAP ? window.size() - OVERLAP : 0);
        }
    }
    close(mem);
    return r;
}

/* A field of /proc/PID/status, its value as the file gives it. */
static std::string status_field(pid_t pid, const std::string &name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            size_t at = line.find_first_not_of(" \t", name.size() + 1);
            return at == std::string::npos ? "" : line.substr(at);
        }
    return "";
}

/* The digest of name's password hash in the accounts file (the part after
 * the last '$'). */
static std::string hash_digest(const std::string &state, const std::string &name)
{
    std::istringstream in(read_file(state + "/accounts"));
    for (std::string line; std::getline(in, line);) {
        if (line.find(name) == std::string::npos)
            continue;
        size_t dollar = line.rfind('$');
        size_t end = line.find_first_of(" \t:|", dollar);
        if (dollar != std::string::npos)
            return line.substr(dollar + 1, end == std::string::npos ? std::string::npos : end - dollar - 1);
    }
    return "";
}

/* Register "Hash Holder" with a host of its own on the state directory
 * state, and give the digest of the account's hash; empty when that
 * failed. */
static std::string account_with_hash(const std::string &state)
{
    vantord_proc first;
    if (!first.start({"--state", state}) || !account_by_telnet(first.port, "Hash Holder"))
        return "";
    return hash_digest(state, "Hash Holder");
}

/* At the menu: hot keys off, then a line typed that is no choice. */
static bool type_at_menu(tn_client &c, const std::string &text, const char *enter)
{
    c.send("s");
    if (!c.wait_text("Hot keys"))
        return false;
    c.send("h");
    if (!c.wait_text(": off"))
        return false;
    c.send(std::string("q") + enter);
    if (!c.wait_text("Goodbye"))
        return false;
    c.send(text + enter);
    return c.wait_text("Type one of the letters shown.");
}

TEST(Confinement, TheSshAndWebProcessesHoldNoCallersSecretsAndRunConfined)
{
    /* An account with a known hash, made before the host under test starts,
     * so that the host holds it from its start on. */
    scratch_dir state;
    std::string digest = account_with_hash(state.path);
    ASSERT_GE(digest.size(), 20u) << read_file(state.path + "/accounts");

    vantord_proc v;
    ASSERT_TRUE(v.start({"--state", state.path, "--ssh", "127.0.0.1:0", "--web", "127.0.0.1:0"}));
    int ssh_port = ssh_port_of(v), web_port = web_port_of(v);
    ASSERT_GT(ssh_port, 0);
    ASSERT_GT(web_port, 0);

    /* Other callers' typed text, over telnet and from a browser, before the
     * SSH caller comes. */
    const std::string telnet_secret = "kumquat-telnet-7391", web_secret = "quince-browser-2846";
    tn_client tel, web;
    ASSERT_TRUE(tel.connect_to(v.port));
    ASSERT_TRUE(login(tel, "Tel Typist"));
    ASSERT_TRUE(type_at_menu(tel, telnet_secret, "\r\n"));
    ASSERT_TRUE(ws_connect(web, web_port));
    ASSERT_TRUE(login(web, "Web Typist"));
    ASSERT_TRUE(type_at_menu(web, web_secret, "\r"));
    ssh_client ssh;
    ASSERT_TRUE(ssh_login(ssh, ssh_port, "Hash Holder", TEST_PASSWORD));
    const std::string ssh_secret = "medlar-ssh-5102";
    ASSERT_TRUE(type_at_menu(ssh, ssh_secret, "\r"));

    /* The host's forks of itself: the two gateways, and under the SSH one
     * the caller's process. */
    pid_t ssh_gateway = -1, ssh_caller = -1, web_gateway = -1;
    std::vector<proc_entry> under = processes_under(v.pid);
    for (const proc_entry &e : under)
        for (const proc_entry &child : under)
            if (e.ppid == v.pid && child.ppid == e.pid && child.comm == "vantord") {
                ssh_gateway = e.pid;
                ssh_caller = child.pid;
            }
    for (const proc_entry &e : under)
        if (e.ppid == v.pid && e.comm == "vantord" && e.pid != ssh_gateway)
            web_gateway = e.pid;
    ASSERT_GT(ssh_gateway, 0);
    ASSERT_GT(ssh_caller, 0);
    ASSERT_GT(web_gateway, 0);

    struct watched {
        const char *what;
        pid_t pid;
        std::vector<std::string> not_held;
    } procs[] = {
        {"the SSH gateway", ssh_gateway, {digest, telnet_secret, web_secret, ssh_secret}},
        {"the SSH caller's process", ssh_caller, {digest, telnet_secret, web_secret}},
        {"the web gateway", web_gateway, {digest, telnet_secret, ssh_secret}},
    };
    /* The host itself holds them all: the reading finds what is there. */
    const std::vector<std::string> secrets = {digest, telnet_secret, web_secret, ssh_secret};
    memory_reading host = read_memory(v.pid, secrets);
    for (const std::string &s : secrets)
        EXPECT_EQ(host.found.count(s), 1u) << "the host's own memory should hold " << s;
    for (const watched &p : procs) {
        memory_reading r = read_memory(p.pid, p.not_held);
        ASSERT_GT(r.bytes, 100000u) << p.what << ": its memory could not be read";
        for (const std::string &s : r.found)
            ADD_FAILURE() << p.what << " holds " << s;
        EXPECT_EQ(status_field(p.pid, "NoNewPrivs"), "1") << p.what;
        if (geteuid() == 0) {
            std::string uid = status_field(p.pid, "Uid");
            EXPECT_NE(uid.substr(0, uid.find_first_of(" \t")), "0") << p.what << " runs as root: " << uid;
            /* A process that is not dumpable has its /proc files owned by
             * root, whatever user it runs as. */
            struct stat st;
            ASSERT_EQ(stat(("/proc/" + std::to_string(p.pid) + "/status").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << p.what << " is dumpable";
        }
    }
}

TEST(Confinement, TheWebGatewayHoldsNoPasswordHashWithTheRoomsPageOpen)
{
    /* An account with a known hash, made before the host under test starts. */
    scratch_dir state;
    std::string digest = account_with_hash(state.path);
    ASSERT_GE(digest.size(), 20u) << read_file(state.path + "/accounts");

    /* The account's holder is on, so the page shows the name the hash
     * belongs to. */
    game_dir d;
    game_host v;
    int port = start_web_bbs(v, d, 4, {"--state", state.path});
    ASSERT_GT(port, 0) << v.log();
    tn_client holder;
    ASSERT_TRUE(call_in(holder, v.port, "Hash Holder", false));

    /* The browser shows the page, says so, and holds it open until the
     * memory has been read. */
    scratch_dir hold;
    const std::string open = hold.path + "/open", done = hold.path + "/read";
    int out = -1;
    pid_t browser = spawn_program(
        {"/usr/bin/python3", source_path("tests/web/browser.py"), "http://127.0.0.1:" + std::to_string(port) + "/stats",
         artifact("stats-confined"), "see:#who tbody=Hash Holder", "touch:" + open, "until:" + done},
        &out);
    ASSERT_GT(browser, 0);
    bool shown = eventually([&] { return access(open.c_str(), F_OK) == 0; }, 60000);
    if (!shown) {
        std::string screen;
        finish_program(browser, out, &screen, 1000);
        FAIL() << "the page never showed the caller\n" << screen << v.log();
    }

    pid_t web_gateway = -1;
    for (const proc_entry &e : processes_under(v.pid))
        if (e.ppid == v.pid && e.comm == "vantord")
            web_gateway = e.pid;
    ASSERT_GT(web_gateway, 0);
    memory_reading host = read_memory(v.pid, {digest});
    EXPECT_EQ(host.found.count(digest), 1u) << "the host's own memory should hold the hash";
    memory_reading gw = read_memory(web_gateway, {digest, "Hash Holder"});
    ASSERT_GT(gw.bytes, 100000u) << "the gateway's memory could not be read";
    EXPECT_EQ(gw.found.count(digest), 0u) << "the web gateway holds the password hash";
    EXPECT_EQ(gw.found.count("Hash Holder"), 1u) << "the gateway should hold the page's data, the name in it";

    std::ofstream(done) << "done\n";
    std::string screen;
    int status = finish_program(browser, out, &screen, 60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
}
