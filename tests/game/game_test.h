/*
 * game_test.h - the fixture of the daemon's tests: a BBS made by the host
 * core, an empty data directory, and helpers to put players on lines and
 * read what each line received.
 */
#ifndef TESTS_GAME_TEST_H
#define TESTS_GAME_TEST_H

#include "bbs.h"
#include "files.h"
#include "qvxt.h"

#include <string>
#include <vector>

/* A fresh 8-line BBS, an empty data directory in path, every player record
 * free, and the BBS log lines captured. */
class BbsWithDataDir : public BbsTest {
protected:
    scratch_dir scratch;
    std::string dir;

    void SetUp() override;
    void TearDown() override;

    /* The path of name in the data directory. */
    std::string at(const std::string &name) const { return dir + "/" + name; }
    /* Put a caller on line as mark_line_playing does. */
    void mark_playing(int line, const char *username);
    /* Mark the line playing and admit its caller; what that sent is dropped. */
    void admit(int line, const char *username);
    /* Everything line has received since the last call. */
    std::string output(int line);
    /* Drop the output of every line and serve the BBS's request queue. */
    void settle();
};

/* Put a caller on line as the launcher leaves it: a door runs there and the
 * task name marks the line for the game. */
void mark_line_playing(int line, const char *username);

/* Text written as the game's texts are: \e is ESC, \r CR, \n LF, \a BEL. */
std::string shown(const char *notation);

/* The mask in the last question or clue display of out. */
std::string last_mask(const std::string &out);

/* The lines the BBS has logged (requests served by settle). */
std::vector<std::string> &bbs_log();


/* The 4 little-endian bytes of v. */
std::string le32(uint32_t v);

#endif
