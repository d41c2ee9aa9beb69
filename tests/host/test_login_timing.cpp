/* A wrong password takes as long to be refused for a name with no account
 * as for an account's own, so that the answer's time does not tell which
 * names have accounts. The client is libssh's, timing each password
 * request alone. */
#include "ssh_client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <vector>

/* How long one wrong password for name takes to be refused, in ms, or -1
 * when the login could not be tried. */
static double refusal_ms(int port, const std::string &name)
{
    ssh_session s = ssh_new();
    if (s == nullptr)
        return -1;
    unsigned int p = static_cast<unsigned int>(port);
    int no = 0;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &p);
    ssh_options_set(s, SSH_OPTIONS_USER, name.c_str());
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    double ms = -1;
    if (ssh_connect(s) == SSH_OK) {
        long long start = ms_now();
        int rc = ssh_userauth_password(s, nullptr, "not anybody's 51");
        if (rc == SSH_AUTH_DENIED)
            ms = static_cast<double>(ms_now() - start);
    }
    ssh_disconnect(s);
    ssh_free(s);
    return ms;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

TEST(LoginTiming, AnUnknownNameIsRefusedAsSlowlyAsAKnownOnesWrongPassword)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--ssh", "127.0.0.1:0", "--fail-delay", "0"}));
    int port = ssh_port_of(v);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(account_by_telnet(v.port, "Known Name"));
    /* Turn about, so that the machine's load falls on both alike. A
     * difference of the check's own is there in every round; one that the
     * machine's load makes is gone in the next, so a round within the
     * margin is enough. */
    double mk = 0, mu = 0;
    for (int round = 0; round < 3; round++) {
        std::vector<double> known, unknown;
        for (int i = 0; i < 6; i++) {
            double k = refusal_ms(port, "Known Name"), u = refusal_ms(port, "Nobody Known " + std::to_string(i));
            ASSERT_GE(k, 0) << "try " << i;
            ASSERT_GE(u, 0) << "try " << i;
            known.push_back(k);
            unknown.push_back(u);
        }
        mk = median(known);
        mu = median(unknown);
        ASSERT_GT(mk, 5) << "a password check takes longer than that: no check was timed";
        if (std::abs(mk - mu) < mk * 0.10)
            break;
    }
    EXPECT_LT(std::abs(mk - mu), mk * 0.10) << "known " << mk << " ms, unknown " << mu << " ms";
}
