/* The host's layers: every file under host/ includes headers of its own
 * layer and of the layers below it, never of a layer above. */
#include "files.h"

#include <cctype>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

/* From the bottom; main.cpp stands above them all. */
static const std::vector<std::string> LAYERS = {"core",     "base",  "terminal", "transport",
                                                "accounts", "lines", "dialogs",  "loop"};
/* Headers from outside host/ that any layer may include: the door library
 * and the game's shared files (qvxtfiles): the whole-file writer, the score
 * file, the status file, the record of play and its boards. */
static const std::vector<std::string> BELOW_ALL = {"door.h",     "door_private.h", "atomic_file.h", "topfile.h",
                                                   "roomfile.h", "scorelog.h",     "boards.h"};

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

static std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* The transport headers every layer above may use: what a connection is,
 * the registry of the ways in, the socket base the transports share, and
 * the board any of them may serve. */
static const std::set<std::string> TRANSPORT_INTERFACE = {"transport.h", "listener.h", "sock_conn.h", "board.h"};

/* The functions a header declares: at the start of a line, a return type
 * and a name followed by '('. */
static std::set<std::string> functions_declared(const std::string &path)
{
    std::set<std::string> names;
    std::istringstream in(text_of(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || !isalpha(static_cast<unsigned char>(line[0])) || line.compare(0, 7, "typedef") == 0 ||
            line.compare(0, 6, "struct") == 0 || line.compare(0, 4, "enum") == 0)
            continue;
        size_t paren = line.find('(');
        if (paren == std::string::npos)
            continue;
        size_t end = paren, start = paren;
        while (start > 0 && (isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_'))
            start--;
        if (start < end && start > 0)
            names.insert(line.substr(start, end - start));
    }
    return names;
}

/* What a file of loop/ or lines/ says of a way in by name: a transport
 * header it includes, or a transport's function it calls. */
static std::vector<std::string> transport_names_in(const std::string &path, const std::set<std::string> &functions)
{
    std::vector<std::string> found;
    for (const std::string &inc : includes_of(path))
        if (inc.compare(0, 10, "transport/") == 0 && TRANSPORT_INTERFACE.count(inc.substr(10)) == 0)
            found.push_back("#include \"" + inc + "\"");
    std::string text = text_of(path);
    for (const std::string &f : functions)
        for (size_t at = text.find(f + "("); at != std::string::npos; at = text.find(f + "(", at + 1))
            if (at == 0 || (!isalnum(static_cast<unsigned char>(text[at - 1])) && text[at - 1] != '_')) {
                found.push_back(f + "()");
                break;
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

/* The line table and the loop are the same for every way in: a new
 * transport is a file in transport/ and a row of the options table. */
TEST(Layers, TheLoopAndTheLinesNameNoTransport)
{
    const std::string host = source_path("host");
    std::set<std::string> functions;
    for (const std::string &name : sources_in(host + "/transport"))
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0 && TRANSPORT_INTERFACE.count(name) == 0)
            for (const std::string &f : functions_declared(host + "/transport/" + name))
                functions.insert(f);
    ASSERT_GT(functions.count("attach_main"), 0u) << "the transports' own functions were not found";
    for (const char *layer : {"loop", "lines"})
        for (const std::string &name : sources_in(host + "/" + layer))
            for (const std::string &what : transport_names_in(host + "/" + layer + "/" + name, functions))
                ADD_FAILURE() << layer << "/" << name << " names a transport: " << what;
}

TEST(Layers, TheTransportCheckFindsAnInclude)
{
    scratch_dir d;
    ASSERT_TRUE(write_file(d.file("a.cpp"), "#include \"transport/ssh_key.h\"\n#include \"transport/listener.h\"\n"
                                            "static void f() { listeners_stop(); ssh_key_line(k); }\n"));
    std::vector<std::string> found = transport_names_in(d.file("a.cpp"), {"ssh_key_line", "listeners_stop_x"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "#include \"transport/ssh_key.h\"");
    EXPECT_EQ(found[1], "ssh_key_line()");
}
