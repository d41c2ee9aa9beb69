/*
 * chat_tally.cpp - chat lines counted from their speakers to every other
 * caller.
 */
#include "chat_tally.h"

#include "e2e_run.h"

#include <cstdio>

/* What the game puts before a chat line's text, up to its mark. */
static const char SAYS[] = " says : say-";

// The number goes up after it is put in the mark, so each caller's lines count from 0: caller 3
// sends "say-03-0 " first and "say-03-1 " next. The call itself counts the line as sent, so its
// result must really be typed, or the others are expected to hear it in vain.
std::string chat_tally::next(int self, const std::string &rest)
{
    char mark[32];
    snprintf(mark, sizeof mark, "say-%02d-%d ", self, said[static_cast<size_t>(self)]++);
    return mark + rest;
}

int chat_tally::sent() const
{
    int n = 0;
    for (int s : said)
        n += s;
    return n;
}

std::set<std::pair<int, int>> chat_tally::heard(const tn_client &c, int self)
{
    // A set, so a line that stands twice in the text counts once.
    std::set<std::pair<int, int>> got;
    for (size_t at = c.text.find(SAYS); at != std::string::npos; at = c.text.find(SAYS, at + 1)) {
        int speaker, n;
        // The %d reads decimal, so a padded 08 gives 8.
        if (sscanf(c.text.c_str() + at + sizeof SAYS - 1, "%d-%d", &speaker, &n) == 2 && speaker != self)
            got.insert({speaker, n});
    }
    return got;
}

bool chat_tally::wait_heard(const std::vector<tn_client *> &callers, int timeout_ms) const
{
    int all = sent();
    return pump_all(callers, timeout_ms, [&] {
        // callers[i] must be the one who sends as self i. With 2, 3 and 1 lines sent, caller 0
        // needs 6 - 2 = 4.
        for (size_t i = 0; i < callers.size(); i++)
            if (static_cast<int>(heard(*callers[i], static_cast<int>(i)).size()) < all - said[i])
                return false;
        return true;
    });
}

int chat_tally::missing(const std::vector<tn_client *> &callers, const std::function<std::string(int)> &name,
                        std::string *report) const
{
    int all = sent(), lost = 0;
    for (size_t i = 0; i < callers.size(); i++) {
        std::set<std::pair<int, int>> got = heard(*callers[i], static_cast<int>(i));
        int short_by = all - said[i] - static_cast<int>(got.size());
        lost += short_by;
        if (short_by == 0)
            continue;
        *report += "\n  " + name(static_cast<int>(i)) + " missed " + std::to_string(short_by) + ", among them";
        int listed = 0;
        // listed is tested last, so it counts missed lines alone.
        for (size_t s = 0; s < said.size(); s++)
            for (int n = 0; n < said[s]; n++)
                if (s != i && got.count({static_cast<int>(s), n}) == 0 && listed++ < 4)
                    *report += " say-" + std::to_string(s) + "-" + std::to_string(n);
    }
    return lost;
}
