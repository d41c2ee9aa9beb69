/* The manual pages: clean for mandoc's checker, and vantord(8) and
 * qvxt-door(1) document every option their programs take. */
#include "program.h"
#include "vantord_runner.h"

#include <sstream>

static const char *const PAGES[] = {"vantord.8", "qvxt-door.1", "qvxt-mkdat.1", "qvxt-top.1", "shmdump.1", "qvxt.6"};

TEST(Manuals, MandocFindsNothingToSay)
{
    program_options merged;
    merged.merge_err = true;
    for (const char *page : PAGES) {
        program_result r =
            run_program({"mandoc", "-T", "lint", "-W", "warning", source_path(std::string("man/") + page)}, merged);
        ASSERT_NE(r.status, -1) << "mandoc did not run: scripts/deps installs it";
        EXPECT_TRUE(r.exited_with(0)) << page << "\n" << r.out;
        EXPECT_EQ(r.out, "") << page;
    }
}

/* The options a program's --help lists (its lines "  --name ..."), each
 * checked for an entry of its own in the page: ".B --flag" or
 * ".BI --name " ARG"". Returns how many it listed. */
static int expect_every_option_in(const std::string &program, const std::string &page_name)
{
    program_result help = run_program({build_path(program), "--help"});
    EXPECT_TRUE(help.exited_with(0)) << program;
    std::string page = read_file(source_path("man/" + page_name));
    EXPECT_FALSE(page.empty()) << page_name;
    std::istringstream lines(help.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "  --") != 0)
            continue;
        std::string name = line.substr(4, line.find(' ', 4) - 4);
        std::string roff = "\\-\\-";
        for (char ch : name)
            roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        bool entry = page.find("\n.B " + roff + "\n") != std::string::npos ||
                     page.find("\n.BI " + roff + " ") != std::string::npos;
        EXPECT_TRUE(entry) << "--" << name << " has no entry in " << page_name;
        options++;
    }
    return options;
}

TEST(Manuals, EveryOptionOfVantordAndQvxtDoorIsInItsPage)
{
    EXPECT_GT(expect_every_option_in("host/vantord", "vantord.8"), 20);
    EXPECT_GT(expect_every_option_in("tools/qvxt-door", "qvxt-door.1"), 8);
}
