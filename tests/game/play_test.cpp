/*
 * play_test.cpp - the fixture of the tests of play.
 */
#include "play_test.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The base goes first, as it makes the BBS and the data directory; the log is cleared after it so
// that a test sees only its own lines. The globals reset here outlive a test and would otherwise
// leak into the next.
void GameWithDataDir::SetUp()
{
    BbsWithDataDir::SetUp();
    bbs_log().clear();
    free_actions();
    memset(skip_votes, 0, sizeof skip_votes);
    cheat_enabled = 0;
    clue_stage = 0;
    answered = 0;
    game_clock_hook = nullptr;
    cfg_defaults(&settings);
}

void GameWithDataDir::TearDown()
{
    free_actions();
    game_clock_hook = nullptr;
    BbsWithDataDir::TearDown();
}

void GameWithDataDir::load_action_file(const std::string &text)
{
    free_actions();
    write_file(at("qvxt.act"), text);
    load_actions();
}

void free_actions()
{
    while (action != nullptr) {
        action_entry *e = action;
        // The head moves on before the entry is freed, since next cannot be read afterwards.
        action = e->next;
        for (char *t : {e->keyword, e->solo_actor_text, e->solo_room_text, e->target_text, e->actor_text,
                        e->room_text})
            free(t);
        free(e);
    }
}

std::vector<std::vector<std::string>> loaded_actions()
{
    std::vector<std::vector<std::string>> all;
    for (const action_entry *e = action; e != nullptr; e = e->next)
        all.push_back({e->keyword, e->solo_actor_text, e->solo_room_text, e->target_text, e->actor_text,
                       e->room_text});
    // Loading leaves the newest entry at the head: a file with a, b, c is linked c, b, a, so the
    // copy is turned round.
    std::reverse(all.begin(), all.end());
    return all;
}

void write_questions(const std::string &file, const std::vector<std::pair<std::string, std::string>> &qa)
{
    std::vector<bank_text> texts;
    for (const auto &q : qa)
        texts.push_back({q.first.c_str(), q.second.c_str()});
    FILE *fp = fopen(file.c_str(), "wb");
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(write_bank(fp, texts.data(), static_cast<int>(texts.size())), 0);
    fclose(fp);
}
