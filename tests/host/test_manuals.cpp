/* The manual pages: clean for mandoc's checker, and vantord(8) documents
 * every option the program takes. */
#include "program.h"
#include "vantord_runner.h"

#include <sstream>

static const char *const PAGES[] = {"vantord.8", "qvxt-mkdat.1", "qvxt-top.1", "shmdump.1", "qvxt.6"};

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

TEST(Manuals, EveryOptionOfVantordIsInItsPage)
{
    program_result help = run_program({build_path("host/vantord"), "--help"});
    ASSERT_TRUE(help.exited_with(0));
    std::string page = read_file(source_path("man/vantord.8"));
    ASSERT_FALSE(page.empty());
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
        /* An option's own entry: ".B --flag" or ".BI --name " ARG"". */
        bool entry = page.find("\n.B " + roff + "\n") != std::string::npos ||
                     page.find("\n.BI " + roff + " ") != std::string::npos;
        EXPECT_TRUE(entry) << "--" << name << " has no entry in vantord(8)";
        options++;
    }
    EXPECT_GT(options, 20) << help.out;
}
