/* The web page over TLS takes TLS 1.2 only with forward-secret AEAD suites
 * (and TLS 1.3), and tells browsers to come back over TLS only. Each case
 * is a real handshake by openssl s_client. */
#include "web_run.h"

#include <gtest/gtest.h>

TEST(Tls, OnlyForwardSecretAeadSuitesAndTheStrictTransportHeader)
{
    scratch_dir keys;
    program_result made = make_test_cert(keys);
    ASSERT_TRUE(made.exited_with(0)) << made.out;
    vantord_proc v;
    game_dir d;
    int port = start_web_bbs(v, d, 2, test_cert_options(keys));
    ASSERT_GT(port, 0) << v.log();

    struct row {
        std::vector<std::string> client; /* what s_client offers */
        bool taken;
    };
    /* The client's own floor is lowered where it would not offer a suite
     * at all, so that each refusal is the server's. */
    const row rows[] = {
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
        {{"-tls1_3"}, true},
        {{"-tls1_2", "-cipher", "AES128-SHA:@SECLEVEL=0"}, false},            /* static RSA, CBC, SHA-1 */
        {{"-tls1_2", "-cipher", "AES256-GCM-SHA384:@SECLEVEL=0"}, false},     /* static RSA: no forward secrecy */
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, false},  /* CBC with SHA-1 */
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384:@SECLEVEL=0"}, false}, /* CBC */
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
    };
    for (const row &r : rows) {
        std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                         "-servername", "127.0.0.1", "-ign_eof"};
        argv.insert(argv.end(), r.client.begin(), r.client.end());
        program_options o;
        o.merge_err = true;
        o.timeout_ms = 15000;
        o.input = "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        program_result res = run_program(argv, o);
        std::string offered = r.client.back();
        if (r.taken) {
            EXPECT_NE(res.out.find(" 200 OK"), std::string::npos) << offered << "\n" << res.out;
            EXPECT_NE(res.out.find("strict-transport-security: max-age=31536000"), std::string::npos)
                << offered << "\n" << res.out;
        } else {
            EXPECT_EQ(res.out.find(" 200 OK"), std::string::npos) << offered << " was taken\n" << res.out;
        }
    }
}

TEST(Tls, PlainHttpSaysNothingOfTransportSecurity)
{
    vantord_proc v;
    game_dir d;
    int port = start_web_bbs(v, d, 2);
    ASSERT_GT(port, 0) << v.log();
    std::string answer = http_get(port, "/");
    ASSERT_NE(answer.find("200"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("strict-transport-security"), std::string::npos) << answer;
}
