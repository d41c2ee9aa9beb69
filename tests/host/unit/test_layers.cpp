/* The host's layers: every file under host/ includes headers of its own
 * layer and of the layers below it, never of a layer above. */
#include "files.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

/* From the bottom; main.cpp stands above them all. */
static const std::vector<std::string> LAYERS = {"core",     "base",  "terminal", "transport",
                                                "accounts", "lines", "dialogs",  "loop"};
/* Headers from outside host/ that any layer may include: the door library
 * and the shared files' whole-file writer. */
static const std::vector<std::string> BELOW_ALL = {"door.h", "door_private.h", "atomic_file.h"};

static int rank_of(const std::string &layer)
{
    for (size_t i = 0; i < LAYERS.size(); i++)
        if (LAYERS[i] == layer)
            return static_cast<int>(i);
    return -1;
}

static std::vector<std::string> sources_in(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        std::string n = e->d_name;
        if (n.size() > 2 && (n.compare(n.size() - 2, 2, ".h") == 0 || n.compare(n.size() - 4, 4, ".cpp") == 0))
            names.push_back(n);
    }
    closedir(d);
    return names;
}

/* The quoted includes of a file: lines of the form #include "name". */
static std::vector<std::string> includes_of(const std::string &path)
{
    std::vector<std::string> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 8, "#include") != 0)
            continue;
        size_t open = line.find('"', at), close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos)
            found.push_back(line.substr(open + 1, close - open - 1));
    }
    return found;
}

/* Why file (at rank own) may not include inc, or an empty string. */
static std::string fault(int own, const std::string &inc)
{
    for (const std::string &b : BELOW_ALL)
        if (inc == b)
            return "";
    size_t slash = inc.find('/');
    int r = slash == std::string::npos ? -1 : rank_of(inc.substr(0, slash));
    if (r < 0)
        return "includes \"" + inc + "\", which belongs to no layer";
    if (r > own)
        return "includes \"" + inc + "\" from the layer above it, " + inc.substr(0, slash);
    return "";
}

TEST(Layers, NoFileIncludesALayerAboveItsOwn)
{
    const std::string host = source_path("host");
    int files = 0;
    for (const std::string &layer : LAYERS)
        for (const std::string &name : sources_in(host + "/" + layer)) {
            files++;
            for (const std::string &inc : includes_of(host + "/" + layer + "/" + name)) {
                std::string why = fault(rank_of(layer), inc);
                EXPECT_EQ(why, "") << layer << "/" << name << " " << why;
            }
        }
    EXPECT_GT(files, 0) << "no sources found under " << host;
    /* Outside the layer folders there is only main.cpp, which may include
     * every layer. */
    for (const std::string &name : sources_in(host)) {
        EXPECT_EQ(name, "main.cpp") << name << " stands outside every layer";
        for (const std::string &inc : includes_of(host + "/" + name))
            EXPECT_EQ(fault(static_cast<int>(LAYERS.size()), inc), "") << name;
    }
}

TEST(Layers, TheCheckFindsAnIncludeFromAbove)
{
    EXPECT_NE(fault(rank_of("terminal"), "lines/line.h"), "");
    EXPECT_NE(fault(rank_of("accounts"), "dialogs/login.h"), "");
    EXPECT_NE(fault(rank_of("base"), "vantord.h"), "");
    EXPECT_EQ(fault(rank_of("lines"), "accounts/accounts.h"), "");
    EXPECT_EQ(fault(rank_of("lines"), "lines/doors.h"), "");
    EXPECT_EQ(fault(rank_of("core"), "door.h"), "");
}
