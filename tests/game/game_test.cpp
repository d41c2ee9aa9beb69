/*
 * game_test.cpp - the fixture of the daemon's tests.
 */
#include "game_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// Builds the world a daemon test runs in and reads back what happened there. SetUp() points the
// game's globals at an empty scratch directory and routes the host's log into the vector below,
// which outlives a single test. Calls into the game act for the line in who, and what they send
// stays with the host until output() or settle() pumps and takes it.
static std::vector<std::string> logged;

std::vector<std::string> &bbs_log() { return logged; }

void BbsWithDataDir::SetUp()
{
    BbsTest::SetUp();
    host_hook.log = [](int, const char *line) { logged.push_back(line); };
    ASSERT_FALSE(scratch.path.empty());
    dir = scratch.path;
    snprintf(path, sizeof path, "%s/", dir.c_str());
    memset(player, 0, sizeof player);
    memset(tops, 0, sizeof tops);
    who = 0;
}

void BbsWithDataDir::TearDown()
{
    if (infp != nullptr)
        fclose(infp);
    // Nulled so that the next TearDown() does not close the same file a second time.
    infp = nullptr;
    BbsTest::TearDown();
}

void mark_line_playing(int line, const char *username)
{
    host_open_line(line, username, 80, 1, 'n');
    user[line].state = STATE_DOOR;
    strcpy(user[line].name, "Q-TRIVIA");
}

void BbsWithDataDir::mark_playing(int line, const char *username) { mark_line_playing(line, username); }

void BbsWithDataDir::admit(int line, const char *username)
{
    mark_playing(line, username);
    who = line;
    init_player();
    settle();
}

std::string BbsWithDataDir::output(int line)
{
    host_pump_output();
    return host_take_output(line);
}

void BbsWithDataDir::settle()
{
    host_pump_output();
    for (int l = 0; l < numlines; l++)
        host_take_output(l);
    host_serve_requests();
}

std::string shown(const char *notation)
{
    std::string s;
    for (const char *p = notation; *p != 0; p++) {
        if (*p != '\\' || p[1] == 0) {
            s += *p;
            continue;
        }
        switch (*++p) {
        case 'e': s += '\x1b'; break;
        case 'r': s += '\r'; break;
        case 'n': s += '\n'; break;
        case 'a': s += '\a'; break;
        // An unknown escape keeps its backslash, so the text passes through unchanged.
        default: s += '\\'; s += *p; break;
        }
    }
    return s;
}

std::string last_mask(const std::string &out)
{
    std::string open = shown("\\e[31;1m\\r"), close = shown("\\e[0m\\r");
    size_t at = out.rfind(open);
    if (at == std::string::npos)
        return "(no mask)";
    at += open.size();
    // If no closing sequence is found, the count is huge and substr() runs to the end of out.
    return out.substr(at, out.rfind(close) - at);
}

std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
