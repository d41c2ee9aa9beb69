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
        ASSERT_EQ(chdir(elsewhere.c_str()), 0);
        who = 3;
    }
    void TearDown() override
    {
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
    touch("three");
    EXPECT_EQ(clear_work_area(), 0);
    EXPECT_FALSE(exists(area + "three"));
    EXPECT_EQ(cwd() + "/", bbs);
}

TEST_F(WorkArea, ClearOfAMissingAreaStaysWhereItIs)
{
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

TEST_F(WorkArea, AWorkdirFillingItsWholeFieldIsReadNoFurther)
{
    /* 80 path characters and no NUL, with other bytes right behind. */
    std::string full = root + "/";
    full += std::string(CFG_DIR_SIZE - 1 - full.size(), 'w') + "/";
    ASSERT_EQ(full.size(), static_cast<size_t>(CFG_DIR_SIZE));
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    memcpy(cfg->workdir, full.data(), CFG_DIR_SIZE);
    cfg->bbs_1[0] = 'X';
    EXPECT_EQ(create_work_area(), 0);
    EXPECT_TRUE(is_dir(full + "node3"));
    EXPECT_EQ(change_to_work_area(), 1);
    EXPECT_EQ(remove_work_area(), 0);
}
