/* The game with the settings `make run` gives it: scripts/run writes them
 * into the data directory, and keeps a file that is already there; with
 * them a caller who comes in during a question is shown it at once, and a
 * question everybody skips ends with its answer. */
#include "cfgfile.h"
#include "e2e_run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* What reading a settings file reported. */
static std::vector<std::string> reports;

static void collect(const char *msg) { reports.push_back(msg); }

/* A build tree for scripts/run whose host is a stand-in that ends at once,
 * so that the script, having written the settings, says the host did not
 * start and exits with status 1. */
class run_tree {
public:
    run_tree()
    {
        std::string host = dir.path + "/host";
        mkdir(host.c_str(), 0755);
        std::ofstream(host + "/vantord") << "#!/bin/sh\nexit 0\n";
        ok = chmod((host + "/vantord").c_str(), 0755) == 0;
    }

    /* The settings file scripts/run looks after. */
    std::string cfg() const { return dir.path + "/data/qvxt.cfg"; }

    /* Run scripts/run of the source tree on this build tree, with no
     * terminal. Returns its exit status (1, as the stand-in never listens),
     * or -1 when it did not exit. */
    int run() const
    {
        const char *source = getenv("QVXT_SOURCE_DIR");
        if (source == nullptr)
            return -1;
        std::string script = std::string(source) + "/scripts/run";
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl("/bin/sh", "sh", script.c_str(), dir.path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return -1;
        int status = -1;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool ok = false;

private:
    scratch_dir dir;
};

TEST(GameSettings, MakeRunWritesBothSwitchesOnAndKeepsAFileThatIsThere)
{
    run_tree tree;
    ASSERT_TRUE(tree.ok);
    ASSERT_EQ(tree.run(), 1);

    qvxt_cfg cfg, defaults;
    reports.clear();
    ASSERT_EQ(read_cfg(tree.cfg().c_str(), &cfg, collect), 1);
    EXPECT_EQ(reports, std::vector<std::string>{});
    EXPECT_EQ(cfg.reveal_answer, 1);
    EXPECT_EQ(cfg.catch_up, 1);
    EXPECT_EQ(cfg.answer_match, ANSWER_LENIENT);
    cfg_defaults(&defaults);
    EXPECT_STREQ(cfg.operator_name, defaults.operator_name);
    EXPECT_EQ(memcmp(cfg.key, defaults.key, KEY_SIZE), 0) << "the bank's key stays as the build made it";
    std::string text = read_file(tree.cfg());
    for (const char *key : {"# reveal_answer:", "# catch_up:", "# answer_match:"})
        EXPECT_NE(text.find(key), std::string::npos) << "a comment says what " << key << " does";

    std::ofstream(tree.cfg()) << "catch_up = no\n";
    ASSERT_EQ(tree.run(), 1);
    EXPECT_EQ(read_file(tree.cfg()), "catch_up = no\n");
}

TEST(GameSettings, ACallerWhoComesInDuringAQuestionSeesItAtOnce)
{
    game_dir d;
    ASSERT_TRUE(d.ok);
    run_tree tree;
    ASSERT_TRUE(tree.ok);
    ASSERT_EQ(tree.run(), 1);
    std::ofstream(d.file("qvxt.cfg")) << read_file(tree.cfg());

    game_host v;
    ASSERT_TRUE(start_bbs(v, d));
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));
    ASSERT_TRUE(join_game(ann));
    display q;
    ASSERT_TRUE(wait_display(ann, &q));

    /* Bob comes in while the question is open: it follows his roster line,
     * long before the next clue is due. */
    ASSERT_TRUE(join_game(bob));
    long long admitted = ms_now();
    display late;
    ASSERT_TRUE(wait_display(bob, &late, 3000));
    EXPECT_LE(ms_now() - admitted, 1000);
    ann.pump(100);
    std::vector<display> ann_saw = displays_in(ann.text);
    ASSERT_FALSE(ann_saw.empty());
    EXPECT_EQ(late.stage, ann_saw.back().stage);
    EXPECT_EQ(late.question, ann_saw.back().question);
    EXPECT_EQ(late.mask, ann_saw.back().mask);

    /* Both skip: time is up, and the answer follows as the bank spells it. */
    const char *answer = answer_of(late.question);
    ASSERT_NE(answer, nullptr) << late.question;
    ann.send("skip\r\n");
    ASSERT_TRUE(bob.wait_text("Ann Player wants to skip this question!"));
    bob.send("skip\r\n");
    for (tn_client *c : {&ann, &bob}) {
        ASSERT_TRUE(c->wait_text("TIME IS UP FOR THIS QUESTION!"));
        EXPECT_TRUE(c->wait_text(std::string("The answer was : \x1b[31;1m") + answer));
    }

    for (tn_client *c : {&ann, &bob}) {
        c->send("quit\r\n");
        EXPECT_TRUE(c->wait_text("Your choice: "));
    }
    expect_settled(v);
}
