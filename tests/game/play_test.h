/*
 * play_test.h - the fixture of the tests of play: the data-directory BBS of
 * game_test.h with the round loop's state, the cheat switch, the settings
 * and the action list reset, and helpers for action and question files.
 */
#ifndef TESTS_PLAY_TEST_H
#define TESTS_PLAY_TEST_H

#include "game_test.h"

#include <string>
#include <vector>

/* A BBS with a data directory, no actions loaded, the round loop at rest. */
class GameWithDataDir : public BbsWithDataDir {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Write text as the action file and load it; the list loaded before is freed. */
    void load_action_file(const std::string &text);
};

/* Free the action list and empty it. */
void free_actions();

/* The loaded actions in file order, each as its six texts. */
std::vector<std::vector<std::string>> loaded_actions();

/* Write a question file of the given question and answer pairs with the
 * current question_key. */
void write_questions(const std::string &file, const std::vector<std::pair<std::string, std::string>> &qa);

#endif
