/* The processes that parse strangers' bytes (the SSH gateway, an SSH
 * caller's process, the web gateway) hold nothing of the host's callers:
 * their memory, read through /proc as root can, has no account's password
 * hash and no other caller's typed text, and each runs without the means
 * to gain privileges, without being dumpable, and not as root. */
#include "e2e_run.h"
#include "files.h"
#include "ssh_client.h"
#include "ws_client.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

/* Every readable mapping of pid's memory, joined; a region the kernel will
 * not hand out (vvar, say) is passed over. */
static std::string process_memory(pid_t pid)
{
    std::string all;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem == -1)
        return all;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from, to;
        char perms[8];
        if (sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3 || perms[0] != 'r')
            continue;
        std::string region(to - from, '\0');
        ssize_t n = pread(mem, &region[0], region.size(), static_cast<off_t>(from));
        if (n > 0)
            all.append(region, 0, static_cast<size_t>(n));
    }
    close(mem);
    return all;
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

static int web_port_of(vantord_proc &v)
{
    static const std::string head = "web callers at http://127.0.0.1:";
    if (!v.wait_log(head))
        return 0;
    return atoi(v.log().c_str() + v.log().find(head) + head.size());
}

TEST(Confinement, TheSshAndWebProcessesHoldNoCallersSecretsAndRunConfined)
{
    /* An account with a known hash, made before the host under test starts,
     * so that the host holds it from its start on. */
    scratch_dir state;
    {
        vantord_proc first;
        ASSERT_TRUE(first.start({"--state", state.path}));
        tn_client reg;
        ASSERT_TRUE(reg.connect_to(first.port));
        ASSERT_TRUE(login(reg, "Hash Holder"));
        reg.send("g\r\n");
        ASSERT_TRUE(reg.wait_closed());
    }
    std::string digest = hash_digest(state.path, "Hash Holder");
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
    std::string host = process_memory(v.pid);
    for (const std::string &s : {digest, telnet_secret, web_secret, ssh_secret})
        EXPECT_NE(host.find(s), std::string::npos) << "the host's own memory should hold " << s;
    for (const watched &p : procs) {
        std::string mem = process_memory(p.pid);
        ASSERT_GT(mem.size(), 100000u) << p.what << ": its memory could not be read";
        for (const std::string &s : p.not_held)
            EXPECT_EQ(mem.find(s), std::string::npos) << p.what << " holds " << s;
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
