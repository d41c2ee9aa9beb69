/* Node work areas in real directories. */
#include "bbs.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* A fresh temporary tree with work/ as the BBS's workdir and bbs/ as its
 * bbsdir; the test starts in another directory, elsewhere/. */
class WorkArea : public BbsTest {
protected:
    // work and bbs end in a slash because they are configured that way and names are appended to
    // them directly; elsewhere has none, so it compares equal to what cwd() returns.
    std::string root, work, bbs, elsewhere;
    void SetUp() override
    {
        BbsTest::SetUp();
        char dir[] = "/tmp/qvxt-workarea.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        work = root + "/work/";
        bbs = root + "/bbs/";
        elsewhere = root + "/elsewhere";
        for (const std::string &d : {work, bbs, elsewhere})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        snprintf(cfg->workdir, CFG_DIR_SIZE, "%s", work.c_str());
        snprintf(cfg->bbsdir, CFG_DIR_SIZE, "%s", bbs.c_str());
        // Starting outside both configured directories makes a change of directory, or the lack of
        // one, visible in cwd().
        ASSERT_EQ(chdir(elsewhere.c_str()), 0);
        // who gives the number in the area's name: here the area is work/node3.
        who = 3;
    }
    void TearDown() override
    {
        // The test may have ended inside the tree, so the process leaves it before the tree is
        // removed.
        if (chdir("/") == 0) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0)
                ADD_FAILURE() << "could not remove " << root;
        }
        BbsTest::TearDown();
    }
};

static bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

static void touch(const std::string &path)
{
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

static std::string cwd()
{
    char buf[512];
    // A failed getcwd gives an empty string, which equals none of the paths the tests expect.
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

TEST_F(WorkArea, CreateTwiceSucceedsOnce)
{
    EXPECT_EQ(create_work_area(), 0);
    EXPECT_TRUE(is_dir(work + "node3"));
    EXPECT_EQ(create_work_area(), -1);
}

TEST_F(WorkArea, CreateIsNarrowedByTheFileModeMask)
{
    // A mask of 027 takes write from the group and everything from others, which leaves 0750. The
    // mask belongs to the whole process, so it is put back before an assertion can leave the test.
    mode_t old = umask(027);
    EXPECT_EQ(create_work_area(), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((work + "node3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(WorkArea, RemoveNeedsAnEmptyArea)
{
    ASSERT_EQ(create_work_area(), 0);
    touch(work + "node3/file");
    // A file in the area blocks the removal; clearing takes the file away but leaves the
    // directory, so the next removal works and the one after it finds nothing to remove.
    EXPECT_EQ(remove_work_area(), -1);
    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_EQ(remove_work_area(), 0);
    EXPECT_FALSE(exists(work + "node3"));
    EXPECT_EQ(remove_work_area(), -1);
}

TEST_F(WorkArea, ClearRemovesFilesKeepsSubdirectoriesAndEndsInBbsdir)
{
    ASSERT_EQ(create_work_area(), 0);
    std::string area = work + "node3/";
    touch(area + "one");
    // A name with a leading dot is a file like the others and has to go too, unlike the entries
    // for the directory itself and its parent.
    touch(area + ".two");
    ASSERT_EQ(mkdir((area + "sub").c_str(), 0755), 0);
    touch(area + "sub/inner");
    touch(elsewhere + "/one"); /* a file of the same name in the current directory */

    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_FALSE(exists(area + "one"));
    EXPECT_FALSE(exists(area + ".two"));
    EXPECT_TRUE(is_dir(area + "sub"));
    EXPECT_TRUE(exists(area + "sub/inner"));
    EXPECT_TRUE(exists(elsewhere + "/one"));
    EXPECT_EQ(cwd() + "/", bbs);

    /* From inside the area too. */
    ASSERT_EQ(change_to_work_area(), 1);
    // Created by a relative name, so it lands in the area only because the change of directory
    // above took effect.
    touch("three");
    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_FALSE(exists(area + "three"));
    EXPECT_EQ(cwd() + "/", bbs);
}

TEST_F(WorkArea, ClearOfAMissingAreaStaysWhereItIs)
{
    // A missing area counts as already clear: the result is 0, but the move to the bbsdir does not
    // happen.
    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_EQ(cwd(), elsewhere);
}

TEST_F(WorkArea, ClearReportsABbsdirItCannotEnter)
{
    ASSERT_EQ(create_work_area(), 0);
    snprintf(cfg->bbsdir, CFG_DIR_SIZE, "%s/missing/", root.c_str());
    EXPECT_EQ(clear_work_area(), -1);
    EXPECT_EQ(cwd(), elsewhere);
}

TEST_F(WorkArea, ChangeToTheAreaReportsOneForSuccess)
{
    // The result here is 1 or 0, while create, clear and remove give 0 or -1, so the checks cannot
    // be exchanged between them.
    EXPECT_EQ(change_to_work_area(), 0);
    EXPECT_EQ(cwd(), elsewhere);
    ASSERT_EQ(create_work_area(), 0);
    EXPECT_EQ(change_to_work_area(), 1);
    EXPECT_EQ(cwd(), work + "node3");
}

TEST_F(WorkArea, EveryOperationFollowsWho)
{
    who = 12;
    EXPECT_EQ(create_work_area(), 0);
    EXPECT_TRUE(is_dir(work + "node12"));
    EXPECT_FALSE(exists(work + "node3"));
    EXPECT_EQ(change_to_work_area(), 1);
    EXPECT_EQ(cwd(), work + "node12");
    touch("f");
    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_FALSE(exists(work + "node12/f"));
    EXPECT_EQ(remove_work_area(), 0);
    EXPECT_FALSE(exists(work + "node12"));
}

/* A workdir of len characters, D + "/sub/", with D made below the root. */
static std::string long_workdir(const std::string &root, size_t len)
{
    // Takes off 5 for "/sub/" and 1 for the slash after root. With a root of 27 characters and len
    // 85, D gets 52 letters: 27 + 1 + 52 + 5 = 85. root must be shorter than len - 6, or the
    // unsigned subtraction wraps.
    std::string d = root + "/" + std::string(len - 5 - root.size() - 1, 'd');
    mkdir(d.c_str(), 0755);
    mkdir((d + "/sub").c_str(), 0755);
    return d + "/sub/";
}

TEST_F(WorkArea, TheWholeWorkdirIsReadAndAPathThatDoesNotFitTouchesNothing)
{
    /* The path of line 3 is workdir + "node3", in a buffer of 100 bytes. A
     * path cut short names another directory: the workdir cut to 80 bytes, or
     * the path cut to 99. Each such directory holds a file that must stay. */
    struct {
        const char *what;
        size_t workdir_len;
        // True while workdir_len + 5 is at most 99, which leaves the last of the 100 bytes for the
        // NUL: 94 + 5 fits, 95 + 5 does not.
        bool fits;
    } cases[] = {
        {"85 characters, cut at 80 a sibling's name", 85, true},
        {"a path one under its limit", 93, true},
        {"a path at its limit, 99", 94, true},
        {"a path one past its limit", 95, false},
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A directory per case keeps the decoys left by one case out of the way of the next.
        std::string own = root + "/" + std::to_string(n++);
        ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
        std::string wd = long_workdir(own, c.workdir_len);
        ASSERT_EQ(wd.size(), c.workdir_len);
        // The copy below brings no NUL of its own; the zeroed field supplies it.
        memset(cfg->workdir, 0, WORKDIR_SIZE);
        memcpy(cfg->workdir, wd.data(), wd.size());
        std::string area = wd + "node3";
        // For the 85-character workdir the first 80 characters are exactly D, so this decoy is D +
        // "node3", a sibling of D.
        std::vector<std::string> decoys = {wd.substr(0, 80) + "node3"};
        if (area.size() > 99)
            decoys.push_back(area.substr(0, 99));
        for (const std::string &d : decoys) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
            touch(d + "/keep");
        }
        // A case that fits ends inside an area it has just removed, so the next one needs a
        // directory that exists.
        ASSERT_EQ(chdir(elsewhere.c_str()), 0);

        EXPECT_EQ(create_work_area(), c.fits ? 0 : -1);
        EXPECT_EQ(is_dir(area), c.fits);
        if (c.fits)
            touch(area + "/mine");
        EXPECT_EQ(clear_work_area(), c.fits ? 0 : -1);
        EXPECT_FALSE(exists(area + "/mine"));
        EXPECT_EQ(cwd() + "/", c.fits ? bbs : elsewhere + "/");
        EXPECT_EQ(change_to_work_area(), c.fits ? 1 : 0);
        EXPECT_EQ(cwd(), c.fits ? area : elsewhere);
        EXPECT_EQ(remove_work_area(), c.fits ? 0 : -1);
        EXPECT_FALSE(exists(area));
        for (const std::string &d : decoys)
            EXPECT_TRUE(exists(d + "/keep")) << "touched " << d;
    }
}

TEST_F(WorkArea, AWorkdirFillingItsWholeFieldIsNeverCut)
{
    /* No NUL in the field's 540 bytes, the bbsdir right behind it. */
    memset(cfg->workdir, 'w', WORKDIR_SIZE);
    cfg->workdir[0] = '/';
    // All four operations refuse, each with its own failure value, and none of them moves the
    // process.
    EXPECT_EQ(create_work_area(), -1);
    EXPECT_EQ(change_to_work_area(), 0);
    EXPECT_EQ(clear_work_area(), -1);
    EXPECT_EQ(remove_work_area(), -1);
    EXPECT_EQ(cwd(), elsewhere);
}

TEST_F(WorkArea, ClearEndsInTheWholeBbsdir)
{
    ASSERT_EQ(create_work_area(), 0);
    // Far longer than the 100 bytes that hold an area's path, so the bbsdir cannot have gone
    // through a buffer of that size.
    std::string long_bbs = root + "/" + std::string(120, 'b') + "/";
    ASSERT_EQ(mkdir(long_bbs.c_str(), 0755), 0);
    snprintf(cfg->bbsdir, BBSDIR_SIZE, "%s", long_bbs.c_str());
    touch(work + "node3/one");
    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_EQ(cwd() + "/", long_bbs);

    /* A bbsdir with no end in its field: the area is left as it is. */
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    touch(work + "node3/two");
    memset(cfg->bbsdir, 'b', BBSDIR_SIZE);
    // The bbsdir has to be checked before the first file is deleted: a failure found only at the
    // final change of directory would come after "two" was gone.
    EXPECT_EQ(clear_work_area(), -1);
    EXPECT_TRUE(exists(work + "node3/two"));
    EXPECT_EQ(cwd(), elsewhere);
}
