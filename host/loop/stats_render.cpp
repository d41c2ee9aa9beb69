/*
 * stats_render.cpp - the board's two texts: the room's data for the page,
 * as JSON, and the metrics, as Prometheus text. Neither holds a caller's
 * address or anything of an account but its name.
 */
#include "lines/doors.h"
#include "lines/line.h"
#include "loop/stats.h"
#include "loop/stats_private.h"
#include "transport/board.h"

#include "boards.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

/* Where the caller on a line is, for "who is on": "menu", "game" or
 * "door"; null for a line nobody is logged in on. */
static const char *where_of(const stats_data &d, int n)
{
    const line *ln = line_at(n);
    if (ln->link.c == nullptr || ln->user.name.empty())
        return nullptr;
    if (ln->phase == PHASE_MENU)
        return "menu";
    if (ln->phase != PHASE_DOOR)
        return nullptr;
    return stats_in_game(d, n) ? "game" : "door";
}

std::string stats_render_json(const stats_data &d, int64_t now)
{
    json who = json::array();
    for (int n = 0; n < lines_count(); n++) {
        const char *where = where_of(d, n);
        if (where == nullptr)
            continue;
        const line *ln = line_at(n);
        json w = {{"name", ln->user.name}, {"way", ln->link.c->kind}, {"where", where}};
        if (strcmp(where, "door") == 0)
            w["door"] = ln->door.entry->title;
        who.push_back(w);
    }
    json samples = json::array();
    for (const players_sample &s : d.samples)
        samples.push_back({s.at, s.players});
    json top = json::array();
    for (int i = 0; i < TOP_COUNT; i++)
        if (d.tops[i].name[0] != '\0' && strcmp(d.tops[i].name, TOP_PLACEHOLDER_NAME) != 0)
            top.push_back({{"rank", i + 1}, {"name", d.tops[i].name}, {"score", d.tops[i].score}});
    json doc = boards_json(d.log, now);
    doc["generated"] = now;
    doc["who"] = who;
    doc["room"] = {{"players", stats_players(d)},
                   {"question", d.room_live ? d.room.question : 0},
                   {"asked", d.asked},
                   {"right", d.right}};
    doc["samples"] = {{"interval", SAMPLE_MS / 1000}, {"points", samples}};
    doc["top"] = top;
    /* Names are bytes: one that is not UTF-8 shows U+FFFD. */
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

/* A label's value as the text format takes it. */
static std::string label_value(const std::string &v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

/* One family's head: its help and its type. */
static void family(std::string *out, const char *name, const char *type, const char *help)
{
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

/* One sample without labels. */
static void sample(std::string *out, const char *name, int64_t v)
{
    *out += std::string(name) + " " + std::to_string(v) + "\n";
}

/* Samples of one family by one label. */
static void labelled(std::string *out, const char *name, const char *label, const std::map<std::string, int64_t> &v)
{
    for (const auto &e : v)
        *out += std::string(name) + "{" + label + "=\"" + label_value(e.first) + "\"} " + std::to_string(e.second) +
                "\n";
}

std::string stats_render_metrics(const stats_data &d)
{
    /* Every way in that has had a caller stays, at 0 when it has none. */
    std::map<std::string, int64_t> callers;
    int in_use = 0;
    for (const std::string &w : d.ways_seen)
        callers[w] = 0;
    for (int n = 0; n < lines_count(); n++) {
        const line *ln = line_at(n);
        if (ln->phase == PHASE_IDLE)
            continue;
        in_use++;
        if (ln->link.c != nullptr)
            callers[ln->link.c->kind]++;
    }
    const bbs_segment *seg = segment();
    std::string m;
    family(&m, "vantord_callers", "gauge", "Callers connected now, by the way they came in.");
    labelled(&m, "vantord_callers", "way", callers);
    family(&m, "vantord_lines", "gauge", "Lines the host has.");
    sample(&m, "vantord_lines", lines_count());
    family(&m, "vantord_lines_in_use", "gauge", "Lines with a caller on them.");
    sample(&m, "vantord_lines_in_use", in_use);
    family(&m, "vantord_players", "gauge", "Players in the game room now.");
    sample(&m, "vantord_players", stats_players(d));
    family(&m, "vantord_questions_asked_total", "counter", "Questions the game has asked since the host started.");
    sample(&m, "vantord_questions_asked_total", d.asked);
    family(&m, "vantord_questions_answered_total", "counter",
           "Questions answered right since the host started.");
    sample(&m, "vantord_questions_answered_total", d.right);
    family(&m, "vantord_free_mdbs", "gauge", "Message blocks free in the shared segment's pool.");
    sample(&m, "vantord_free_mdbs", seg->nfree_mdbs);
    family(&m, "vantord_free_buffers", "gauge", "Text buffers free in the shared segment's pool.");
    sample(&m, "vantord_free_buffers", seg->nfree_bufs);
    family(&m, "vantord_connections_refused_total", "counter", "Connections refused since the host started, by reason.");
    labelled(&m, "vantord_connections_refused_total", "reason", board_refusals());
    return m;
}
