/* The options file: read through the same table as the command line,
 * before it, so the command line overrides it; its refusals name the file
 * and the line. */
#include "base/options.h"

#include "files.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

static int parse(std::vector<std::string> words, host_options *o, std::string *why)
{
    // The array is laid out as main would get it: the program name, pointers into the local copies
    // of the words, then a null pointer that the count leaves out.
    std::vector<char *> argv{const_cast<char *>("vantord")};
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return options_parse(static_cast<int>(argv.size()) - 1, argv.data(), o, why);
}

TEST(OptionsFile, TheFileGoesFirstAndTheCommandLineOverridesIt)
{
    scratch_dir d;
    ASSERT_TRUE(write_file(d.file("vantord.conf"), "# the house's choices\n"
                                                   "\n"
                                                   "lines = 16\n"
                                                   "  listen=0.0.0.0:2424  \r\n"
                                                   "idle-timeout = 0.5\n"
                                                   "console-line = yes\n"
                                                   "reserve = Fox Hunter\n"
                                                   "reserve = Quiz Boss\n"
                                                   "door = A:Arcade Game:/usr/games/arcade --fast\n"));
    host_options o;
    std::string why;
    ASSERT_EQ(parse({"--config", d.file("vantord.conf"), "--lines", "4", "--reserve", "Ann"}, &o, &why), 0) << why;
    EXPECT_EQ(o.nlines, 4);
    EXPECT_EQ(o.listen.addr, "0.0.0.0");
    EXPECT_EQ(o.listen.port, 2424);
    EXPECT_EQ(o.idle_timeout_ms, 500);
    EXPECT_EQ(o.console_line, 1);
    EXPECT_EQ(o.reserve, (std::vector<std::string>{"Fox Hunter", "Quiz Boss", "Ann"}));
    EXPECT_EQ(o.doors, (std::vector<std::string>{"A:Arcade Game:/usr/games/arcade --fast"}));
    EXPECT_EQ(o.grace_ms, 10000) << "what the file leaves out keeps its default";

    /* --config=FILE works as well, and so does any abbreviation getopt
     * takes for it; "no" turns a flag off. */
    ASSERT_TRUE(write_file(d.file("other.conf"), "console-line = no\nlines = 3\n"));
    for (const char *given : {"--config=", "--conf=", "--confi="}) {
        o = host_options{};
        ASSERT_EQ(parse({std::string(given) + d.file("other.conf")}, &o, &why), 0) << given << ": " << why;
        EXPECT_EQ(o.console_line, 0) << given;
        EXPECT_EQ(o.nlines, 3) << given;
    }
    ASSERT_EQ(parse({"--conf", d.file("other.conf")}, &o, &why), 0) << why;
    EXPECT_EQ(o.nlines, 3);
}

TEST(OptionsFile, BadLinesAreRefusedWithTheirPlace)
{
    scratch_dir d;
    struct row {
        std::string text, why;
    };
    const row rows[] = {
        {"lines = 8\nlines = 99\n", ":2: lines takes a number from 1 to 64"},
        {"colour = blue\n", ":1: unknown option 'colour'"},
        {"lines 8\n", ":1: no '=' in the line"},
        {"console-line = 1\n", ":1: console-line takes yes or no"},
        {"\n\nstop = yes\n", ":3: stop belongs on the command line"},
        {"config = /etc/other.conf\n", ":1: config belongs on the command line"},
        {"crash-before-rename = yes\n", ":1: unknown option 'crash-before-rename'"},
        {"reserve = " + std::string(1100, 'x') + "\n", ":1: a line longer than 1024 characters"},
        {"lines = 4\nreserve = Ann" + std::string(1, '\0') + "\nlines = 99\n", ":2: a NUL byte in the line"},
    };
    for (const row &r : rows) {
        std::string path = d.file("bad.conf");
        ASSERT_TRUE(write_file(path, r.text));
        host_options o;
        std::string why;
        EXPECT_EQ(parse({"--config", path}, &o, &why), -1) << r.why;
        EXPECT_EQ(why, path + r.why);
    }
}

TEST(OptionsFile, AMissingFileIsAnErrorOnlyWhenItWasNamed)
{
    scratch_dir d;
    host_options o;
    std::string why;
    EXPECT_EQ(parse({"--config", d.file("none.conf")}, &o, &why), -1);
    // A position of 0 means the message starts with these words; whatever follows them is left
    // open.
    EXPECT_EQ(why.find("cannot read the options file " + d.file("none.conf")), 0u) << why;

    /* An installed vantord's default file need not be there... */
    options_set_default("config", d.file("none.conf"));
    // These calls take no options object: the new defaults reach the later parse calls and the
    // usage text by themselves. From here on, a parse without --config looks for none.conf.
    options_set_default("state", "/var/lib/vantord");
    // The file does not exist yet. The same path failed above when --config named it, but as a
    // default it is passed over.
    ASSERT_EQ(parse({}, &o, &why), 0) << why;
    EXPECT_EQ(o.state_dir, "/var/lib/vantord");
    /* ...and when it is, it is read, and the usage shows the defaults in force. */
    ASSERT_TRUE(write_file(d.file("none.conf"), "lines = 2\n"));
    ASSERT_EQ(parse({}, &o, &why), 0) << why;
    // The command line is still empty, so 2 can only have come from the default file.
    EXPECT_EQ(o.nlines, 2);
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    options_usage(f);
    fclose(f);
    std::string usage(text, size);
    free(text);
    // The usage is printed after the defaults were replaced, so it has to show the new directory
    // and not the one built into the table.
    EXPECT_NE(usage.find("(default /var/lib/vantord)"), std::string::npos) << usage;
}

/* The commands for the running host look for its record only when the
 * command line gives no --state: a state in the options file is a default
 * like the table's. */
TEST(OptionsFile, OnlyTheCommandLineCountsAsGivingAnOption)
{
    scratch_dir d;
    ASSERT_TRUE(write_file(d.file("vantord.conf"), "state = /srv/bbs\n"));
    host_options o;
    std::string why;
    ASSERT_EQ(parse({"--config", d.file("vantord.conf"), "--stop"}, &o, &why), 0) << why;
    EXPECT_EQ(o.state_dir, "/srv/bbs");
    EXPECT_FALSE(options_given("state"));
    EXPECT_TRUE(options_given("stop"));
    ASSERT_EQ(parse({"--config", d.file("vantord.conf"), "--state", "/srv/other"}, &o, &why), 0) << why;
    EXPECT_TRUE(options_given("state"));
    ASSERT_EQ(parse({"--config", d.file("vantord.conf")}, &o, &why), 0) << why;
    EXPECT_FALSE(options_given("state")) << "a parse forgets what the one before was given";
}
