/*
 * Exercises the platform file layer's copy, tree copy, move, exchange, removal, trash and
 * marked-folder calls against real folders made in per-test temporary folders. Failures are forced
 * through fault rules set for a scope by Faults; each rule names an operation, which call of it
 * (or which call onward) fails, and the error, pause or kill to apply. The tests then check that
 * nothing half-done is left on disk. Describe turns a tree into a map from relative path to kind,
 * mode and content, so two trees, or one tree before and after a failed call, compare with one
 * equality. TemporaryLeftovers counts entries with the temporary-name prefix, which every failure
 * must clean up.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/PlatFaults.h"
#include "platform/PlatFileOps.h"
#include "platform/PlatTrash.h"

namespace qelt::plat {

using test::ReadText;
using test::WriteText;

namespace {

// True only when lstat fails with ENOENT, so a dangling link, or an entry lstat cannot reach for
// another reason, does not count as missing.
bool Missing(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A description of every entry below `root`: its kind, mode, and content or
// link text, keyed by its relative path.
std::map<std::string, std::string> Describe(const std::string& root, const std::string& rel = "")
{
    std::map<std::string, std::string> out;
    // Keys stay relative to the top root through the recursion, so the maps of two trees at
    // different places compare equal.
    std::string here = rel.empty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(here.c_str());
    if (dir == nullptr)
        return out;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string relPath = rel.empty() ? name : rel + "/" + name;
        std::string path = root + "/" + relPath;
        struct stat st;
        ::lstat(path.c_str(), &st);
        // Only the permission and special bits are kept; the file type goes into the kind word
        // instead.
        std::string mode = std::to_string(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode)) {
            out[relPath] = "dir " + mode;
            // Sub-folder entries are merged into the same flat map, so a difference at any depth
            // fails a top-level comparison.
            auto sub = Describe(root, relPath);
            out.insert(sub.begin(), sub.end());
        } else if (S_ISLNK(st.st_mode)) {
            char text[512];
            // readlink does not terminate its text, so the returned length builds the string; a
            // failure records an empty link text.
            ssize_t n = ::readlink(path.c_str(), text, sizeof text);
            out[relPath] = "link " + std::string(text, n < 0 ? 0 : static_cast<size_t>(n));
        } else {
            // File content is part of the description, so a truncated or partly copied file shows
            // up as a difference.
            out[relPath] = "file " + mode + " " + ReadText(path);
        }
    }
    ::closedir(dir);
    return out;
}

// Entries beside `path` whose names mark them as temporary copies.
int TemporaryLeftovers(const std::string& folder)
{
    int count = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    // rfind at position 0 tests for the temporary-name prefix only at the start of the name.
    while (struct dirent* e = ::readdir(dir))
        if (std::string(e->d_name).rfind(".qlt-", 0) == 0)
            ++count;
    ::closedir(dir);
    return count;
}

// Sets QELT_TEST_FAULTS for a scope.
using Faults = qelt::test::StTestFaults;

// A small tree: nested folders, a read-only folder, a link inside, a link
// out of the tree, a dangling link.
std::string MakeTree(const std::string& base, const std::string& name)
{
    // Contents is made 0750, unlike its 0755 siblings, so a copy that resets folder modes shows up
    // in Describe.
    std::string root = base + "/" + name;
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/Contents").c_str(), 0750);
    ::mkdir((root + "/Contents/MacOS").c_str(), 0755);
    WriteText(root + "/Contents/Info.plist", "<plist/>");
    WriteText(root + "/Contents/MacOS/tool", "#!/bin/sh\n");
    ::chmod((root + "/Contents/MacOS/tool").c_str(), 0755);
    ::symlink("MacOS/tool", (root + "/Contents/current").c_str());
    ::symlink("/etc", (root + "/outside").c_str());
    ::symlink("nowhere", (root + "/dangling").c_str());
    ::mkdir((root + "/locked").c_str(), 0755);
    // The file is written before its folder is made read-only; in the other order the write would
    // be refused.
    WriteText(root + "/locked/data", "x");
    ::chmod((root + "/locked").c_str(), 0555);
    return root;
}

}  // namespace

TEST(PlatFileOps, CopyKeepsDataModeTimesAndUserAttributes)
{
    std::string dir = test::MakeTempFolder("copy_meta");
    std::string from = dir + "/a", to = dir + "/b";
    // A little over 100000 bytes with a distinct tail, so a copy stopped short fails the content
    // check.
    WriteText(from, std::string(100000, 'q') + "end");
    ::chmod(from.c_str(), 0640);
    // utimensat takes the access time first and the modification time second; both carry
    // nanoseconds, so truncation to whole seconds would show.
    struct timespec times[2] = {{1000000000, 5000000}, {1200000000, 7000000}};
    ::utimensat(AT_FDCWD, from.c_str(), times, 0);
    // Where the file system refuses user extended attributes, the attribute check is skipped
    // rather than failed.
    bool hasXattr = ::setxattr(from.c_str(), "user.qelt", "v1", 2, 0) == 0;

    // false means an existing destination must not be replaced; the call returns 0 or an errno
    // value.
    ASSERT_EQ(CopyFileItem(from.c_str(), to.c_str(), false), 0);
    struct stat st;
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(ReadText(to), ReadText(from));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    if (hasXattr) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(to.c_str(), "user.qelt", value, sizeof value), 2);
        EXPECT_STREQ(value, "v1");
    }
    // A successful copy must not leave any temporary-named entry in the folder.
    EXPECT_EQ(TemporaryLeftovers(dir), 0);
}

TEST(PlatFileOps, CopyOfALinkIsALinkWithTheSameText)
{
    std::string dir = test::MakeTempFolder("copy_link");
    ::symlink("../no/such/target", (dir + "/link").c_str());
    // The link's target does not exist, so a copy that followed the link could not produce this
    // result.
    ASSERT_EQ(CopyFileItem((dir + "/link").c_str(), (dir + "/copy").c_str(), false), 0);
    char text[64] = {};
    ASSERT_GT(::readlink((dir + "/copy").c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "../no/such/target");
}

TEST(PlatFileOps, CopyRefusesTakenNamesAndItselfAndReplacesOnlyWhenAsked)
{
    std::string dir = test::MakeTempFolder("copy_replace");
    std::string from = dir + "/a", to = dir + "/b", link = dir + "/l";
    WriteText(from, "new");
    WriteText(to, "old");
    ::link(from.c_str(), link.c_str());

    // Without replace, a taken destination is refused with EEXIST and keeps its old content.
    EXPECT_EQ(CopyFileItem(from.c_str(), to.c_str(), false), EEXIST);
    EXPECT_EQ(ReadText(to), "old");
    // The same entry under two names: nothing may be unlinked or truncated.
    EXPECT_EQ(CopyFileItem(from.c_str(), from.c_str(), true), EINVAL);
    // link is a hard link to from, so both names reach one file; replacing it would destroy the
    // source, and it is refused with EINVAL.
    EXPECT_EQ(CopyFileItem(from.c_str(), link.c_str(), true), EINVAL);
    EXPECT_EQ(ReadText(from), "new");
    // A folder source is refused with EISDIR and a missing source with ENOENT, even with replace
    // allowed.
    EXPECT_EQ(CopyFileItem(dir.c_str(), to.c_str(), true), EISDIR);
    EXPECT_EQ(CopyFileItem((dir + "/none").c_str(), to.c_str(), true), ENOENT);

    ASSERT_EQ(CopyFileItem(from.c_str(), to.c_str(), true), 0);
    EXPECT_EQ(ReadText(to), "new");
    EXPECT_EQ(TemporaryLeftovers(dir), 0);
}

TEST(PlatFileOps, RefusedCopyRangeFallsBackToReadAndWrite)
{
    std::string dir = test::MakeTempFolder("copy_fallback");
    std::string from = dir + "/a";
    std::string data;
    // A repeating alphabet over 300000 bytes, so chunks written at wrong offsets or out of order
    // would change the content.
    for (int i = 0; i < 300000; ++i)
        data += static_cast<char>('a' + i % 26);
    WriteText(from, data);
    int n = 0;
    // Each rule fails the first copy-range call with one kind of refusal; the copy must still
    // finish by reading and writing, with identical bytes.
    for (const char* refusal : {"copy:1:EXDEV", "copy:1:ENOSYS", "copy:1:EOPNOTSUPP", "copy:1:EINVAL"}) {
        Faults faults(refusal);
        std::string to = dir + "/b_" + std::to_string(++n);
        ASSERT_EQ(CopyFileItem(from.c_str(), to.c_str(), false), 0) << refusal;
        EXPECT_EQ(ReadText(to), data) << refusal;
    }
}

TEST(PlatFileOps, FailedReplacingCopyLeavesTheOldFileWhole)
{
    std::string dir = test::MakeTempFolder("copy_fail");
    std::string from = dir + "/a", to = dir + "/b";
    WriteText(from, std::string(5000, 'n'));
    WriteText(to, "old content");
    // Faults hit the range copy, the fallback write after a refused range copy, the metadata step,
    // the rename and the first open; each must leave the old destination intact and no temporary.
    for (const char* fault : {"copy:1:ENOSPC", "copy:1:EXDEV,write:1:EIO", "meta:1:EIO", "rename:1:EIO", "open:1:EDQUOT"}) {
        Faults faults(fault);
        EXPECT_NE(CopyFileItem(from.c_str(), to.c_str(), true), 0) << fault;
        EXPECT_EQ(ReadText(to), "old content") << fault;
        EXPECT_EQ(TemporaryLeftovers(dir), 0) << fault;
    }
}

TEST(PlatFileOps, TreeCopyKeepsLinksModesAndNeverLeavesTheTree)
{
    std::string dir = test::MakeTempFolder("tree");
    std::string from = MakeTree(dir, "App.app");
    std::string to = dir + "/Copy.app";
    ASSERT_EQ(CopyTree(from.c_str(), to.c_str(), false), 0);
    // Equal descriptions mean every entry, mode, link text and file content matches; the absolute
    // link to /etc is copied as text, not followed.
    EXPECT_EQ(Describe(to), Describe(from));
    EXPECT_EQ(Describe(to)["outside"], "link /etc");
    // Writing entries into a folder changes its modification time, so matching times show the copy
    // set each folder's time after filling it.
    struct stat a, b;
    ::stat((from + "/Contents").c_str(), &a);
    ::stat((to + "/Contents").c_str(), &b);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);

    // A second copy to the same name is refused, since replace is not allowed.
    EXPECT_EQ(CopyTree(from.c_str(), to.c_str(), false), EEXIST);
    // Copying a tree into its own subtree is refused with EINVAL and creates nothing there.
    EXPECT_EQ(CopyTree(from.c_str(), (from + "/Contents/Inner.app").c_str(), false), EINVAL);
    EXPECT_TRUE(Missing(from + "/Contents/Inner.app"));
    EXPECT_EQ(TemporaryLeftovers(dir), 0);
}

TEST(PlatFileOps, ReplacingTreeCopySwapsTheNewTreeInWhole)
{
    std::string dir = test::MakeTempFolder("tree_replace");
    std::string from = MakeTree(dir, "New.app");
    std::string to = dir + "/Old.app";
    ::mkdir(to.c_str(), 0755);
    WriteText(to + "/stale", "old");
    // The old tree's description is the baseline that every failed replacing copy must leave
    // unchanged.
    auto old = Describe(to);

    // A failure anywhere in the copy leaves the old tree as it was.
    for (const char* fault : {"open:3:EIO", "mkdir:2:ENOSPC", "meta:2:EIO", "symlink:1:EIO", "exchange:1:EIO"}) {
        // The rules fail the third open, the second mkdir, the second metadata step, the first
        // link creation and the exchange of the old and new trees.
        Faults faults(fault);
        EXPECT_NE(CopyTree(from.c_str(), to.c_str(), true), 0) << fault;
        EXPECT_EQ(Describe(to), old) << fault;
        EXPECT_EQ(TemporaryLeftovers(dir), 0) << fault;
    }
    // With no rule, the old tree, stale file included, gives way to an exact copy of the new one.
    ASSERT_EQ(CopyTree(from.c_str(), to.c_str(), true), 0);
    EXPECT_EQ(Describe(to), Describe(from));
    EXPECT_EQ(TemporaryLeftovers(dir), 0);
}

// Files are copied several at a time: every one arrives whole with its
// mode, each folder keeps its time although its files land after the walk
// has left it, and a failure on any one file is the copy's answer and
// leaves nothing behind.
TEST(PlatFileOps, TreeOfManyFilesArrivesWholeAndAFailureOnAnyFileLeavesNothing)
{
    std::string dir = test::MakeTempFolder("tree_many");
    std::string from = dir + "/Many.app";
    ::mkdir(from.c_str(), 0755);
    // Eight folders of forty files make 320 files, so many copies are in flight together.
    for (int folder = 0; folder < 8; ++folder) {
        std::string sub = from + "/group" + std::to_string(folder);
        ::mkdir(sub.c_str(), 0755);
        for (int file = 0; file < 40; ++file) {
            std::string path = sub + "/file" + std::to_string(file);
            // Each file holds file*97+folder bytes (file 0 in group0 is empty), and files 0, 7,
            // 14, 21, 28 and 35 of each folder are made read-only.
            WriteText(path, std::string(static_cast<size_t>(file * 97 + folder), 'a' + static_cast<char>(file % 26)));
            if (file % 7 == 0)
                ::chmod(path.c_str(), 0444);
        }
        // Folder times are set after the files are written, because each write into a folder
        // changes its time.
        struct timespec old[2] = {{1000000000, 5}, {1000000000, 5}};
        ::utimensat(AT_FDCWD, sub.c_str(), old, 0);
    }
    auto tree = Describe(from);

    std::string to = dir + "/Copy.app";
    ASSERT_EQ(CopyTree(from.c_str(), to.c_str(), false), 0);
    EXPECT_EQ(Describe(to), tree);
    for (int folder = 0; folder < 8; ++folder) {
        struct stat st;
        ::stat((to + "/group" + std::to_string(folder)).c_str(), &st);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << folder;
        EXPECT_EQ(st.st_mtim.tv_nsec, 5) << folder;
    }

    struct Case {
        const char* rule;
        int error;
    } cases[] = {{"open:1:EIO", EIO}, {"copy:150:ENOSPC", ENOSPC}, {"meta:300:EIO", EIO}, {"copy:320:ENOSPC", ENOSPC}};
    for (const Case& c : cases) {
        Faults faults(c.rule);
        std::string failed = dir + "/Failed.app";
        EXPECT_EQ(CopyTree(from.c_str(), failed.c_str(), false), c.error) << c.rule;
        // A failed copy without replace must leave no trace under the target name.
        EXPECT_TRUE(Missing(failed)) << c.rule;
        EXPECT_EQ(TemporaryLeftovers(dir), 0) << c.rule;
    }
}

TEST(PlatFileOps, KilledTreeCopyLeavesTheOldOrTheNewTreeWhole)
{
    std::string dir = test::MakeTempFolder("tree_kill");
    std::string from = MakeTree(dir, "New.app");
    auto newTree = Describe(from);
    // Each step number kills the copying child at that change to disk, so the kill falls at
    // several points of the run.
    for (int step : {1, 4, 9, 14, 19}) {
        std::string to = dir + "/Old" + std::to_string(step) + ".app";
        ::mkdir(to.c_str(), 0755);
        WriteText(to + "/stale", "old");
        auto old = Describe(to);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The rule kills the process at the given change, so the copy stops without any
            // cleanup of its own.
            std::string rule = "change:" + std::to_string(step) + ":kill";
            Faults faults(rule.c_str());
            // If the step is beyond the copy's last change, the copy completes and the child
            // leaves by _exit, and the parent finds the new tree.
            CopyTree(from.c_str(), to.c_str(), true);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        auto now = Describe(to);
        // Any state between old and new would differ from both descriptions, so a kill must never
        // leave a mix.
        EXPECT_TRUE(now == old || now == newTree) << "killed at change " << step;
    }
}

TEST(PlatFileOps, MoveNeverReplacesUnlessAskedAndCrossesFileSystemsByCopy)
{
    std::string dir = test::MakeTempFolder("move");
    WriteText(dir + "/a", "a");
    WriteText(dir + "/b", "b");
    // Without replace, an existing destination gives EEXIST and both files keep their content.
    EXPECT_EQ(MovePath((dir + "/a").c_str(), (dir + "/b").c_str(), false), EEXIST);
    EXPECT_EQ(ReadText(dir + "/a"), "a");
    EXPECT_EQ(ReadText(dir + "/b"), "b");
    ASSERT_EQ(MovePath((dir + "/a").c_str(), (dir + "/b").c_str(), true), 0);
    EXPECT_EQ(ReadText(dir + "/b"), "a");
    EXPECT_TRUE(Missing(dir + "/a"));

    // Another file system answers EXDEV: the tree is copied, then removed.
    std::string from = MakeTree(dir, "App.app");
    auto tree = Describe(from);
    {
        // The first rename fails with EXDEV, as it would across file systems, so the move must
        // copy the tree and then remove the source.
        Faults faults("rename:1:EXDEV");
        ASSERT_EQ(MovePath(from.c_str(), (dir + "/Moved.app").c_str(), false), 0);
    }
    EXPECT_EQ(Describe(dir + "/Moved.app"), tree);
    EXPECT_TRUE(Missing(from));
    EXPECT_TRUE(Missing(dir + "/etc")) << "a link out of the tree was followed";
}

TEST(PlatFileOps, ExchangeSwapsTwoEntries)
{
    std::string dir = test::MakeTempFolder("exchange");
    WriteText(dir + "/a", "a");
    ::mkdir((dir + "/b").c_str(), 0755);
    // A file and a folder trade names; the lstat below confirms that the folder now sits at a.
    ASSERT_EQ(ExchangePaths((dir + "/a").c_str(), (dir + "/b").c_str()), 0);
    EXPECT_EQ(ReadText(dir + "/b"), "a");
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // With one side missing, nothing is swapped and ENOENT is returned.
    EXPECT_EQ(ExchangePaths((dir + "/a").c_str(), (dir + "/none").c_str()), ENOENT);
}

TEST(PlatFileOps, RemoveTreeRemovesLinksNotTheirTargets)
{
    std::string dir = test::MakeTempFolder("remove");
    WriteText(dir + "/keep", "keep");
    std::string root = MakeTree(dir, "Gone.app");
    ::symlink(dir.c_str(), (root + "/Contents/up").c_str());
    // The tree holds a link back up to the test folder; removal deletes the link only, so keep
    // beside the tree survives.
    ASSERT_EQ(RemoveTree(root.c_str()), 0);
    EXPECT_TRUE(Missing(root));
    EXPECT_EQ(ReadText(dir + "/keep"), "keep");
    // Removing a tree that is already gone reports ENOENT.
    EXPECT_EQ(RemoveTree(root.c_str()), ENOENT);
}

TEST(PlatFileOps, FaultRulesCountCallsAndIgnoreMalformedOnes)
{
    // Rules take the form operation:call:error, where a trailing plus on the call number means
    // that call and every later one; bogus, a non-numeric count and an unknown error name are
    // ignored.
    Faults faults("write:2:EIO,bogus,rename:x:EIO,unlink:1:nonsense,mkdir:2+:ENOSPC");
    EXPECT_EQ(FaultCheck("write"), 0);
    // write:2 fails only the second write, so the first and third return 0.
    EXPECT_EQ(FaultCheck("write"), EIO);
    EXPECT_EQ(FaultCheck("write"), 0);
    EXPECT_EQ(FaultCheck("rename"), 0);
    EXPECT_EQ(FaultCheck("unlink"), 0);
    EXPECT_EQ(FaultCheck("mkdir"), 0);
    // mkdir:2+ lets the first mkdir through and fails the second and every later one.
    EXPECT_EQ(FaultCheck("mkdir"), ENOSPC);
    EXPECT_EQ(FaultCheck("mkdir"), ENOSPC);
}

// Taking a lock changes nothing on disk: rules on every change leave it out.
TEST(PlatFileOps, ChangeRulesDoNotCountLocks)
{
    Faults faults("change:1:EIO,lock:2:ENOLCK");
    EXPECT_EQ(FaultCheck("lock"), 0);
    EXPECT_EQ(FaultCheck("lock"), ENOLCK);
    // The lock calls do not count as changes, so this mkdir is the first change and change:1 fails
    // it.
    EXPECT_EQ(FaultCheck("mkdir"), EIO);
}

// A pause makes the step wait, then lets it go on (or fail, with a failure
// rule of its own); a pause without a valid length is ignored.
TEST(PlatFileOps, APauseRuleDelaysTheStepAndThenLetsItHappen)
{
    // exchange pauses 150 ms on its first call; rename both pauses 50 ms and fails on its first
    // call; the three open rules lack a valid length and do nothing.
    Faults faults("exchange:1:pause150,rename:1:pause50,rename:1:EIO,open:1:pause,open:1:pausex,open:1:pause-5");
    using Clock = std::chrono::steady_clock;
    // Runs one fault check, stores its result and returns how many milliseconds it took.
    const auto waited = [](const char* inOperation, int& outResult) {
        const auto start = Clock::now();
        outResult = FaultCheck(inOperation);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    int result = -1;
    EXPECT_GE(waited("exchange", result), 150);
    EXPECT_EQ(result, 0);
    // The pause applies to the first exchange only.
    EXPECT_LT(waited("exchange", result), 150) << "once only";
    EXPECT_GE(waited("rename", result), 50);
    EXPECT_EQ(result, EIO);
    // The malformed pause rules cause no delay, so open returns at once with 0.
    EXPECT_LT(waited("open", result), 50);
    EXPECT_EQ(result, 0);
}

TEST(PlatTrash, TrashedItemsGetARecordAndUniqueNames)
{
    std::string dir = test::MakeTempFolder("trash");
    // The trash lives under XDG_DATA_HOME, which this test reads and so needs set.
    std::string data = std::getenv("XDG_DATA_HOME");
    // The name holds a space, a percent sign and non-ASCII bytes, to test both the trashed name
    // and the encoded path in its record.
    std::string name = "a b%c\xC3\xA9";
    WriteText(dir + "/" + name, "first");
    std::string where;
    ASSERT_EQ(MoveToTrash((dir + "/" + name).c_str(), &where), 0);
    // With no clash, the item keeps its own name in the trash files folder, and its new path comes
    // back through where.
    EXPECT_EQ(where, data + "/Trash/files/" + name);
    EXPECT_EQ(ReadText(where), "first");
    EXPECT_TRUE(Missing(dir + "/" + name));
    std::string record = ReadText(data + "/Trash/info/" + name + ".trashinfo");
    // Only the start of the record is compared, up to the deletion date key, because the date
    // depends on when the test runs; the original path appears percent-encoded.
    EXPECT_EQ(record.rfind("[Trash Info]\nPath=" + EncodeTrashPath(dir) + "/a%20b%25c%C3%A9\nDeletionDate=", 0), 0u)
        << record;

    ::mkdir((dir + "/" + name).c_str(), 0755);
    std::string second;
    // A folder of the same name is trashed next; it must get a different trash name and its own
    // record, and the first item must be left undisturbed.
    ASSERT_EQ(MoveToTrash((dir + "/" + name).c_str(), &second), 0);
    EXPECT_NE(second, where);
    EXPECT_EQ(ReadText(where), "first");
    EXPECT_FALSE(Missing(data + "/Trash/info/" + second.substr(second.rfind('/') + 1) + ".trashinfo"));

    // A missing item returns ENOENT; the second argument can be left out when the trash path is
    // not wanted.
    EXPECT_EQ(MoveToTrash((dir + "/none").c_str()), ENOENT);
}

TEST(PlatTrash, FailedTrashLeavesTheItemAndNoRecord)
{
    std::string dir = test::MakeTempFolder("trash_fail");
    std::string data = std::getenv("XDG_DATA_HOME");
    WriteText(dir + "/item", "keep");
    // After the failure the item must remain and no info record may exist, so the call leaves no
    // record for an item it did not move.
    Faults faults("rename:1:EIO");
    EXPECT_EQ(MoveToTrash((dir + "/item").c_str()), EIO);
    EXPECT_EQ(ReadText(dir + "/item"), "keep");
    EXPECT_TRUE(Missing(data + "/Trash/info/item.trashinfo"));
}

TEST(PlatTrash, RecordPathsArePercentEncoded)
{
    // Slash, tilde, hyphen, underscore, dot and letters stay as they are; space, percent and
    // newline become %20, %25 and %0A, in uppercase hex.
    EXPECT_EQ(EncodeTrashPath("/a/b c/%/\n~x-y_z.1"), "/a/b%20c/%25/%0A~x-y_z.1");
    // Each byte of a multibyte character is encoded on its own.
    EXPECT_EQ(EncodeTrashPath("/\xC3\xA9"), "/%C3%A9");
}

// A marked folder holds its marker from the moment it has its name; a
// folder or link of the same name made otherwise is never taken for one.
TEST(PlatFileOps, AMarkedFolderIsKnownByItsMarkerAndNothingElseIs)
{
    std::string dir = test::MakeTempFolder("marked");
    const std::string marked = dir + "/Tool_new0001.app";
    FolderLock lock;
    // The new folder holds only the marker, named by the second argument, with the given state
    // text.
    ASSERT_EQ(MakeMarkedFolder(marked.c_str(), ".mark", "state", lock), 0);
    EXPECT_TRUE(IsMarkedFolder(marked.c_str(), ".mark"));
    const auto inside = Describe(marked);
    EXPECT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside.count(".mark"), 1u);
    FolderLock second;
    // A taken name, here the marked folder itself, is refused with EEXIST, and no lock is taken.
    EXPECT_EQ(MakeMarkedFolder(marked.c_str(), ".mark", "state", second), EEXIST) << "an existing name is never replaced";
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(TemporaryLeftovers(dir), 0);

    const std::string user = dir + "/Tool_new0002.app";
    ::mkdir(user.c_str(), 0755);
    WriteText(user + "/notes", "mine");
    // A folder made by hand without the marker is not marked, and making a marked folder at its
    // name fails without touching its contents.
    EXPECT_FALSE(IsMarkedFolder(user.c_str(), ".mark"));
    EXPECT_EQ(MakeMarkedFolder(user.c_str(), ".mark", "state", second), EEXIST);
    EXPECT_EQ(ReadText(user + "/notes"), "mine");
    ::mkdir((user + "/.other").c_str(), 0755);
    ::mkdir((dir + "/folder_marker").c_str(), 0755);
    ::mkdir((dir + "/folder_marker/.mark").c_str(), 0755);
    EXPECT_FALSE(IsMarkedFolder((dir + "/folder_marker").c_str(), ".mark")) << "the marker is a file";
    ::symlink(marked.c_str(), (dir + "/link").c_str());
    EXPECT_FALSE(IsMarkedFolder((dir + "/link").c_str(), ".mark")) << "a link is not followed";
    EXPECT_FALSE(IsMarkedFolder((dir + "/missing").c_str(), ".mark"));

    // A step that fails leaves nothing behind, under either name.
    for (const char* fault : {"mkdir:1:ENOSPC", "open:1:EDQUOT", "write:1:EIO", "rename:1:EIO"}) {
        // Each rule fails one step: the folder, the marker's open, its write or the rename;
        // afterwards neither the final name nor a temporary name may exist, and no lock may be
        // held.
        Faults faults(fault);
        const std::string path = dir + "/Tool_new0003.app";
        FolderLock failed;
        EXPECT_NE(MakeMarkedFolder(path.c_str(), ".mark", "state", failed), 0) << fault;
        EXPECT_FALSE(failed.IsHeld()) << fault;
        EXPECT_TRUE(Missing(path)) << fault;
        EXPECT_EQ(TemporaryLeftovers(dir), 0) << fault;
    }
}


// Only names of the temporary form count as temporary names.
TEST(PlatFileOps, SiblingTempNamesAreKnownByTheirForm)
{
    // The made name must sit in the same folder as the item it is named for.
    const std::string made = SiblingTempName("/some/folder/item");
    ASSERT_EQ(made.rfind("/some/folder/", 0), 0u) << made;
    // The accepted form is .qlt-, then exactly sixteen lowercase hex digits, then .tmp; one digit
    // fewer or more, a non-hex or uppercase digit, a missing leading dot, a shortened suffix or an
    // empty name all fail.
    const std::vector<std::pair<std::string, bool>> cases = {
        {made.substr(made.rfind('/') + 1), true},
        {".qlt-0123456789abcdef.tmp", true},
        {".qlt-0123456789abcde.tmp", false},
        {".qlt-0123456789abcdefa.tmp", false},
        {".qlt-0123456789abcdeg.tmp", false},
        {".qlt-0123456789ABCDEF.tmp", false},
        {"qlt-0123456789abcdef.tmp", false},
        {".qlt-0123456789abcdef.tm", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(IsSiblingTempName(name), expected) << "\"" << name << "\"";
}

// A marked folder is held by its maker's lock while the maker lives, also
// across a change of its state, and can be claimed once the lock is gone,
// whether let go or dropped by the system when the maker was killed.
TEST(PlatFileOps, AMarkedFolderIsClaimedOnlyOnceItsHolderHasLetGo)
{
    const std::string dir = test::MakeTempFolder("claim");
    const std::string marked = dir + "/Tool_new0001.app";
    FolderLock maker;
    // The maker keeps its lock, and the state text is stored in the marker.
    ASSERT_EQ(MakeMarkedFolder(marked.c_str(), ".mark", "copying\n", maker), 0);
    ASSERT_TRUE(maker.IsHeld());
    FolderLock claim;
    std::string state = "stale";
    // While the maker holds the lock, the claim reports InUse and takes no lock.
    EXPECT_EQ(ClaimMarkedFolder(marked.c_str(), ".mark", claim, state), MarkedFolderClaim::InUse);
    EXPECT_FALSE(claim.IsHeld());
    // Changing the state replaces the marker, yet the folder stays held.
    ASSERT_EQ(SetMarkedFolderState(marked.c_str(), ".mark", "exchanging\n"), 0);
    EXPECT_EQ(ClaimMarkedFolder(marked.c_str(), ".mark", claim, state), MarkedFolderClaim::InUse)
        << "the lock is on the folder, not on the marker the state replaces";

    maker.Release();
    // After the release, the claim takes the lock and reads the current state from the marker into
    // state.
    ASSERT_EQ(ClaimMarkedFolder(marked.c_str(), ".mark", claim, state), MarkedFolderClaim::Claimed);
    EXPECT_TRUE(claim.IsHeld());
    EXPECT_EQ(state, "exchanging\n");
    FolderLock second;
    EXPECT_EQ(ClaimMarkedFolder(marked.c_str(), ".mark", second, state), MarkedFolderClaim::InUse)
        << "a claim holds the folder as its maker did";
    claim.Release();

    // A maker killed while it holds its folder.
    const std::string killed = dir + "/Tool_new0002.app";
    // The child makes a marked folder and kills itself while holding it; _exit(1) runs only if the
    // make failed, which the WIFSIGNALED check then catches.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FolderLock held;
        if (MakeMarkedFolder(killed.c_str(), ".mark", "copying\n", held) == 0)
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The system dropped the dead child's lock, so the folder is claimed and its state read.
    EXPECT_EQ(ClaimMarkedFolder(killed.c_str(), ".mark", claim, state), MarkedFolderClaim::Claimed);
    EXPECT_EQ(state, "copying\n");
    claim.Release();

    // A file system without locks (NFS refuses one on a folder): folders
    // are made unlocked and every marked folder is found left behind, since
    // the lock cannot tell; any other failure of the lock leaves it alone.
    const std::string held = dir + "/Tool_new0003.app";
    // maker was released above and is reused here to hold this folder through the loop.
    ASSERT_EQ(MakeMarkedFolder(held.c_str(), ".mark", "exchanging\n", maker), 0);
    // Every lock call fails with EBADF or ENOLCK, the refusals of a file system without locks.
    for (const char* refusal : {"lock:1+:EBADF", "lock:1+:ENOLCK"}) {
        Faults faults(refusal);
        const std::string unlocked = dir + "/Tool_new0004.app";
        FolderLock none;
        ASSERT_EQ(MakeMarkedFolder(unlocked.c_str(), ".mark", "copying\n", none), 0) << refusal;
        EXPECT_FALSE(none.IsHeld()) << refusal;
        EXPECT_TRUE(IsMarkedFolder(unlocked.c_str(), ".mark")) << refusal;
        // The maker of held still has its lock, yet with locks refused the claim succeeds without
        // holding a lock, so every marked folder counts as left behind.
        EXPECT_EQ(ClaimMarkedFolder(held.c_str(), ".mark", claim, state), MarkedFolderClaim::Claimed) << refusal;
        EXPECT_FALSE(claim.IsHeld()) << refusal;
        EXPECT_EQ(state, "exchanging\n") << refusal;
        // The unlocked folder is removed so that the next refusal can make it again.
        RemoveTree(unlocked.c_str());
    }
    maker.Release();
    {
        Faults faults("lock:1:EIO");
        // Any other lock error reports NotMarked and leaves the folder alone.
        EXPECT_EQ(ClaimMarkedFolder(held.c_str(), ".mark", claim, state), MarkedFolderClaim::NotMarked);
    }

    // Nothing else is ever claimed.
    ::mkdir((dir + "/user").c_str(), 0755);
    ::mkdir((dir + "/folder_marker").c_str(), 0755);
    ::mkdir((dir + "/folder_marker/.mark").c_str(), 0755);
    ::symlink(marked.c_str(), (dir + "/link").c_str());
    WriteText(dir + "/file", "x");
    // A plain folder, a folder whose marker is a folder, a link to a marked folder, a file and a
    // missing name are never claimed.
    for (const char* name : {"user", "folder_marker", "link", "file", "missing"}) {
        EXPECT_EQ(ClaimMarkedFolder((dir + "/" + name).c_str(), ".mark", claim, state), MarkedFolderClaim::NotMarked)
            << name;
        EXPECT_FALSE(claim.IsHeld()) << name;
    }
}

// A state change that fails at any step leaves the old state whole and no
// temporary file.
TEST(PlatFileOps, AMarkedFolderKeepsItsOldStateWhenTheNewOneCannotBeWritten)
{
    const std::string dir = test::MakeTempFolder("state");
    const std::string marked = dir + "/Tool_new0001.app";
    FolderLock lock;
    ASSERT_EQ(MakeMarkedFolder(marked.c_str(), ".mark", "copying\n", lock), 0);
    // Each rule fails one step of writing the new marker: opening it, writing it or renaming it
    // into place; the marker must keep its old text and no second entry may appear.
    for (const char* fault : {"open:1:EDQUOT", "write:1:ENOSPC", "rename:1:EIO"}) {
        Faults faults(fault);
        EXPECT_NE(SetMarkedFolderState(marked.c_str(), ".mark", "exchanging\n"), 0) << fault;
        const auto inside = Describe(marked);
        EXPECT_EQ(inside.size(), 1u) << fault;
        EXPECT_EQ(ReadText(marked + "/.mark"), "copying\n") << fault;
    }
}

// Removal takes the folder away from its name first and its marker last: a
// failure at any step leaves it whole under its name, or under a hidden
// name and marked as long as anything else is in it.
TEST(PlatFileOps, ARemovedMarkedFolderStaysMarkedWhileAnythingIsLeftInIt)
{
    const std::string dir = test::MakeTempFolder("remove_marked");
    const std::string marked = dir + "/Tool_new0001.app";
    // Builds a marked folder holding a nested bundle with a file and a link, plus a loose file,
    // and returns its description.
    auto make = [&] {
        FolderLock lock;
        EXPECT_EQ(MakeMarkedFolder(marked.c_str(), ".mark", "copying\n", lock), 0);
        ::mkdir((marked + "/Tool.app").c_str(), 0755);
        ::mkdir((marked + "/Tool.app/Contents").c_str(), 0755);
        WriteText(marked + "/Tool.app/Contents/Info.plist", "<plist/>");
        ::symlink("Contents/Info.plist", (marked + "/Tool.app/info").c_str());
        WriteText(marked + "/loose", "x");
        return Describe(marked);
    };
    const auto full = make();
    // Without contentsToo, a folder holding more than its marker is refused with ENOTEMPTY.
    EXPECT_EQ(RemoveMarkedFolder(marked.c_str(), ".mark", false), ENOTEMPTY);
    EXPECT_EQ(Describe(marked), full) << "without contentsToo nothing is removed";

    // The tree has four non-folder entries (the marker, Info.plist, the link info and loose) and
    // three folders, so the rules fail each of four unlinks, the first and third rmdir, and the
    // first rename.
    std::vector<std::string> faults = {"rename:1:EIO", "rmdir:1:EBUSY", "rmdir:3:EBUSY"};
    for (int unlink = 1; unlink <= 4; ++unlink)
        faults.push_back("unlink:" + std::to_string(unlink) + ":EIO");
    for (const std::string& fault : faults) {
        {
            Faults injected(fault.c_str());
            EXPECT_NE(RemoveMarkedFolder(marked.c_str(), ".mark", true), 0) << fault;
        }
        // Either the folder is still under its name and fully intact, or it was moved away under a
        // sibling temporary name.
        if (!Missing(marked)) {
            EXPECT_EQ(Describe(marked), full) << fault;
        } else {
            std::string hidden;
            // The hidden folder is found by the temporary form of its name among the test folder's
            // entries.
            DIR* folder = ::opendir(dir.c_str());
            while (struct dirent* e = ::readdir(folder))
                if (IsSiblingTempName(e->d_name))
                    hidden = dir + "/" + e->d_name;
            ::closedir(folder);
            ASSERT_FALSE(hidden.empty()) << fault;
            const auto left = Describe(hidden);
            // A partly removed hidden folder must be empty or still hold its marker, so it can
            // still be known as marked.
            EXPECT_TRUE(left.empty() || left.count(".mark") == 1) << fault;
            RemoveTree(hidden.c_str());
        }
        // Both places are cleared and the folder rebuilt, so the next fault starts from the full
        // tree.
        RemoveTree(marked.c_str());
        make();
    }
    // With no fault and contentsToo, the whole folder goes and no temporary name is left.
    EXPECT_EQ(RemoveMarkedFolder(marked.c_str(), ".mark", true), 0);
    EXPECT_TRUE(Missing(marked));
    EXPECT_EQ(TemporaryLeftovers(dir), 0);

    FolderLock lock;
    ASSERT_EQ(MakeMarkedFolder(marked.c_str(), ".mark", "exchanging\n", lock), 0);
    EXPECT_EQ(RemoveMarkedFolder(marked.c_str(), ".mark", false), 0) << "only the marker: removed";
    EXPECT_TRUE(Missing(marked));
    EXPECT_EQ(TemporaryLeftovers(dir), 0);
}

}  // namespace qelt::plat
