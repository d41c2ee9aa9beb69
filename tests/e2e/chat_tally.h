/*
 * chat_tally.h - chat lines counted from their speakers to every other
 * caller, for the load tests: each line "say-SS-N ..." names its speaker
 * SS and its number N, and what each caller heard is read back from the
 * text its connection received.
 */
#ifndef TESTS_E2E_CHAT_TALLY_H
#define TESTS_E2E_CHAT_TALLY_H

#include "telnet_client.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class chat_tally {
public:
    explicit chat_tally(int callers) : said(static_cast<size_t>(callers), 0) {}
    /* Caller self's next chat line: its mark and number, then rest. */
    std::string next(int self, const std::string &rest);
    /* The chat lines sent, by all callers. */
    int sent() const;
    /* Read every caller's socket for up to timeout_ms, until each has heard
     * every line the others sent. Returns whether they all have. */
    bool wait_heard(const std::vector<tn_client *> &callers, int timeout_ms) const;
    /* The lines sent that did not reach some other caller, counted once per
     * caller they missed; report gets a row for each caller short of some,
     * named by name(i), with up to four of the lines it missed. */
    int missing(const std::vector<tn_client *> &callers, const std::function<std::string(int)> &name,
                std::string *report) const;

private:
    /* The chat lines of others, as (speaker, number), that reached caller
     * self: the speaker's own lines, back with echo on, do not count. */
    static std::set<std::pair<int, int>> heard(const tn_client &c, int self);
    std::vector<int> said;
};

#endif
