// The updater, end to end: the real Updater.app runs in a scratch home on
// generated sample bundles, and the tests read its exit status, its standard
// streams, its log, the bundles, the trash and what the relaunched
// application wrote.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/PlatFileOps.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kUpdater = std::string(QELT_UPDATER_APP) + "/Contents/MacOS/Updater";

std::string ReadFile(const fs::path& inPath)
{
    std::ifstream in(inPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& inPath, const std::string& inText, fs::perms inPerms = fs::perms::owner_read |
                                                                                     fs::perms::owner_write |
                                                                                     fs::perms::group_read |
                                                                                     fs::perms::others_read)
{
    fs::create_directories(inPath.parent_path());
    std::ofstream(inPath, std::ios::binary) << inText;
    fs::permissions(inPath, inPerms);
}

// Every regular file of a tree with its content, and every link with its
// text, by relative path: two trees are the same bundle when these match.
std::map<std::string, std::string> Snapshot(const fs::path& inRoot)
{
    std::map<std::string, std::string> entries;
    if (!fs::exists(inRoot))
        return entries;
    for (auto it = fs::recursive_directory_iterator(inRoot); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = it->path().lexically_relative(inRoot).string();
        if (it->is_symlink())
            entries[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            entries[relative] = ReadFile(it->path());
        else if (it->is_directory())
            entries[relative + "/"] = "";
    }
    return entries;
}

// The texts as the null-terminated vector that exec and spawn take.
std::vector<char*> NullTerminated(std::vector<std::string>& ioTexts)
{
    std::vector<char*> pointers;
    for (std::string& text : ioTexts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct RunResult {
    int status = -1;   // exit status, or 128 + signal
    std::string out;
    std::string err;
};

class UpdaterRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        fRoot = fs::path(qelt::test::MakeTempFolder("updater"));
        fHome = fRoot / "home";
        fs::create_directories(fHome / ".local/share");
        fApps = fRoot / "Apps";
        fOutput = fRoot / "relaunched.txt";
        fLogs = fRoot / "logs";
    }

    // A sample bundle: Info.plist naming its executable, a script that
    // records its version and arguments, resources and a relative link.
    fs::path MakeSample(const fs::path& inBundle, const std::string& inVersion)
    {
        fs::create_directories(inBundle / "Contents/MacOS");
        WriteFile(inBundle / "Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleExecutable</key><string>Sample</string>"
                  "<key>CFBundleShortVersionString</key><string>" +
                      inVersion + "</string></dict></plist>\n");
        WriteFile(inBundle / "Contents/MacOS/Sample",
                  "#!/bin/sh\nprintf '%s\\n' \"" + inVersion + "\" \"$@\" > \"$SAMPLE_OUTPUT\"\n",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
        WriteFile(inBundle / "Contents/Resources/version.txt", inVersion + "\n");
        fs::create_directories(inBundle / "Contents/Versions/" / inVersion);
        fs::create_symlink(inVersion, inBundle / "Contents/Versions/Current");
        return inBundle;
    }

    // Runs the updater with the arguments; inEnv adds to (or replaces in)
    // its environment, inWorkingFolder is where it starts (the test's own
    // when empty).
    RunResult Run(const std::vector<std::string>& inArguments, const std::map<std::string, std::string>& inEnv = {},
                  const fs::path& inWorkingFolder = {})
    {
        return RunProgram(kUpdater, inArguments, inEnv, inWorkingFolder);
    }

    // The updater's scratch environment: this process's, without what
    // could reach the real home, a display or a fault rule, with inEnv
    // added (or replacing).
    std::vector<std::string> ScratchEnvironment(const std::map<std::string, std::string>& inEnv) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "HOME" || name == "XDG_DATA_HOME" || name == "QELT_TEST_FAULTS" || name == "DISPLAY" ||
                name == "WAYLAND_DISPLAY" || inEnv.count(name) != 0)
                continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + fHome.string());
        env.push_back("XDG_DATA_HOME=" + (fHome / ".local/share").string());
        env.push_back("SAMPLE_OUTPUT=" + fOutput.string());
        env.push_back("QELT_NOTIFICATION_LOG=" + (fRoot / "notifications.txt").string());
        for (const auto& [name, value] : inEnv)
            env.push_back(name + "=" + value);
        return env;
    }

    // The same for any program, in the updater's scratch environment.
    RunResult RunProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
                         const std::map<std::string, std::string>& inEnv = {}, const fs::path& inWorkingFolder = {})
    {
        std::vector<std::string> env = ScratchEnvironment(inEnv);
        std::vector<char*> envp = NullTerminated(env);
        std::vector<std::string> args{inProgram};
        args.insert(args.end(), inArguments.begin(), inArguments.end());
        std::vector<char*> argv = NullTerminated(args);

        std::string outPath = (fRoot / "stdout.txt").string();
        std::string errPath = (fRoot / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!inWorkingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, inWorkingFolder.c_str());
        pid_t pid = 0;
        RunResult result;
        int error = posix_spawn(&pid, inProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start the updater: " << error;
            return result;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadFile(outPath);
        result.err = ReadFile(errPath);
        return result;
    }

    // The text of the run's log (every part of every log file).
    std::string LogText() const
    {
        std::string text;
        if (!fs::exists(fLogs))
            return text;
        for (const auto& entry : fs::directory_iterator(fLogs))
            text += ReadFile(entry.path());
        return text;
    }

    // What the relaunched application wrote (it runs detached: wait a bit).
    std::string RelaunchedOutput() const
    {
        for (int i = 0; i < 100 && !fs::exists(fOutput); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ReadFile(fOutput);
    }

    fs::path Trash() const { return fHome / ".local/share/Trash"; }

    // A fresh application of version 1.0 at inPlace, with an empty trash and
    // no log; answers its contents.
    std::map<std::string, std::string> FreshOldApplication(const fs::path& inPlace)
    {
        fs::remove_all(fApps);
        fs::remove_all(Trash());
        fs::remove_all(fLogs);
        return Snapshot(MakeSample(inPlace, "1.0"));
    }

    fs::path fRoot, fHome, fApps, fOutput, fLogs;
};

TEST_F(UpdaterRun, PrintsItsVersionAndExitsZeroWithoutBundles)
{
    RunResult run = Run({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1.0.0\n");
}

TEST_F(UpdaterRun, CommandLineRefusalsExitOneWithTheirMessage)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, "mismatched value for option --uptodate-app\n\nmismatched value for option --outdated-app\n\n"},
        {{"/a/"}, "not enough arguments from the command line (required <dest> <src>)\n\n"},
        {{"/a/", "/b/", "/c/"}, "two many arguments from the command line\n"},
        {{"--outdated-app=/x/", "/a/", "/b/"}, "mismatched value for option --outdated-app\n\n"},
        {{"--outdated-app=/x/", "--uptodate-app=/y/", "/a/", "/b/"},
         "mismatched value for option --outdated-app\n\nmismatched value for option --uptodate-app\n\n"},
        {{"--foo"}, "error: unknown option `foo`\n"},
    };
    for (const Case& c : cases) {
        RunResult run = Run(c.args);
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(run.status, 1) << joined;
        EXPECT_EQ(run.err, c.err) << joined;
    }
}

TEST_F(UpdaterRun, ReplacesTheBundleRelaunchesItAndTrashesTheOldOne)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    auto expected = Snapshot(upToDate);
    auto old = Snapshot(outdated);
    fs::path params = fRoot / "params.link";
    WriteFile(params, "link");

    RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), "--restart-params=" + params.string(),
                         "--restart-headless", outdated.string(), upToDate.string()});
    ASSERT_EQ(run.status, 0) << run.err << LogText();
    EXPECT_EQ(run.out, "");

    EXPECT_EQ(Snapshot(outdated), expected);
    EXPECT_EQ(Snapshot(upToDate), expected) << "the up-to-date bundle stays where it was";
    EXPECT_EQ(RelaunchedOutput(), "2.0\n" + params.string() + "\n--headless\n");

    // The old bundle went to the trash whole, with its record.
    EXPECT_EQ(Snapshot(Trash() / "files/Sample_old0001.app"), old);
    std::string record = ReadFile(Trash() / "info/Sample_old0001.app.trashinfo");
    EXPECT_NE(record.find("[Trash Info]\nPath="), std::string::npos) << record;
    EXPECT_FALSE(fs::exists(fApps / "Sample_old0001.app"));
    EXPECT_FALSE(fs::exists(fApps / "Sample_new0001.app"));

    // The log: one file named by the start time, from the first line to the last.
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(fLogs))
        logs.push_back(entry.path().filename());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].string().size(), std::string("2026-12-08_10-00-00_log_1.txt").size()) << logs[0];
    EXPECT_NE(logs[0].string().find("_log_1.txt"), std::string::npos);
    std::string log = LogText();
    const std::vector<std::string> lines = {"Updater starting - ", "Skipping process wait (negative pid)",
                           "Proceeding with up-to-date application install...",
                           "Proceeding with up-to-date application restart...",
                           "Restarting installed application (open -a \"" + outdated.string() + "/\" --args \"",
                           "Up-to-date application restarted", "Update successful - "};
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

// The localisation files load after the first log line, inside the run: a
// file that cannot be read leaves the built-in texts, as at start-up, and is
// no error of the update.
TEST_F(UpdaterRun, ALocalisationFileThatCannotBeReadIsNoErrorOfTheUpdate)
{
    const fs::path updater = fRoot / "Updater.app";
    fs::copy(QELT_UPDATER_APP, updater, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path xliff = updater / "Contents/Resources/en.lproj/Updater.xlf";
    ASSERT_TRUE(fs::exists(xliff));
    WriteFile(xliff, "<?xml version=\"1.0\"?>\n<xliff><file><body><trans-unit");
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");

    RunResult run = RunProgram((updater / "Contents/MacOS/Updater").string(),
                               {"--pid=-1", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()});
    EXPECT_EQ(run.status, 0) << run.err << LogText();
    EXPECT_EQ(RelaunchedOutput(), "2.0\n");
    const std::string log = LogText();
    const size_t first = log.find("Updater starting - ");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("Update successful - ", first), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST_F(UpdaterRun, TellsTheCallerOnceAndWaitsForItToQuit)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    pid_t caller = fork();
    if (caller == 0) {
        usleep(700 * 1000);
        _exit(0);
    }
    RunResult run = Run({"--pid=" + std::to_string(caller), "--caller-log=x", "--log-dir=" + fLogs.string(),
                         outdated.string(), upToDate.string()},
                        {{"QELT_TEST_PID_QUIT_PAUSE_MS", "10"}});
    int status = 0;
    waitpid(caller, &status, 0);
    EXPECT_EQ(run.status, 0) << LogText();
    EXPECT_EQ(run.out, "waitquit,-1\n");
    std::string log = LogText();
    EXPECT_NE(log.find("Waiting for process " + std::to_string(caller) + " to quit"), std::string::npos) << log;
    EXPECT_NE(log.find("has quit. Proceeding."), std::string::npos) << log;
    EXPECT_EQ(Snapshot(outdated), Snapshot(upToDate));
}

TEST_F(UpdaterRun, ACallerThatNeverQuitsLeavesEverythingAsItWas)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    auto old = Snapshot(outdated);
    RunResult run = Run({"--pid=" + std::to_string(getpid()), "--silent", "--log-dir=" + fLogs.string(),
                         outdated.string(), upToDate.string()},
                        {{"QELT_TEST_PID_WAIT_MS", "1200"}});
    EXPECT_EQ(run.status, 2);
    std::string log = LogText();
    EXPECT_NE(log.find("still exists after maximum wait time. Giving up."), std::string::npos) << log;
    EXPECT_NE(log.find("External process wait failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Update failed - "), std::string::npos) << log;
    EXPECT_EQ(Snapshot(outdated), old);
    EXPECT_FALSE(fs::exists(fRoot / "notifications.txt")) << "silent: no notification";
}

TEST_F(UpdaterRun, WritesTheServerLinkFileAndMakesTheExecutableRunnable)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    fs::permissions(upToDate / "Contents/MacOS/Sample",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::path info = fRoot / "client.json";
    WriteFile(info, R"({"ServerPlatform":"linux","BuildIPAdress":"ADDR","BuildIPPort":"PORT",)"
                    R"("PublishName":"PN","BuildCacheFolderNameClient":"CF"})");
    RunResult run = Run({"--pid=-1", "--client-info=" + info.string(), "--log-dir=" + fLogs.string(),
                         outdated.string(), upToDate.string()});
    ASSERT_EQ(run.status, 0) << LogText();
    EXPECT_EQ(ReadFile(outdated / "Contents/Database/ZovavorAvozuz.Vqlink"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" "
              "server_database_name=\"PN\" server_path=\"ADDR:PORT\" cache_folder_name=\"CF\" "
              "remote_shared_resources=\"false\"/>");
    EXPECT_EQ(fs::status(outdated / "Contents/MacOS/Sample").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

TEST_F(UpdaterRun, RefusesBadClientInfoAndBundlesInsideEachOtherTouchingNothing)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path inside = MakeSample(outdated / "Contents/Sample.app", "2.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    auto old = Snapshot(outdated);
    fs::path info = fRoot / "client.json";
    for (const char* text : {"[1,2]", "{\"ServerPlatform\":3}", "{\"ServerPlatform\":", ""}) {
        WriteFile(info, text);
        RunResult run = Run({"--pid=-1", "--silent", "--client-info=" + info.string(), "--log-dir=" + fLogs.string(),
                             outdated.string(), upToDate.string()});
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_EQ(Snapshot(outdated), old) << text;
    }
    RunResult run = Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), outdated.string(), inside.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Snapshot(outdated), old);
    RunResult missing = Run({"--pid=-1", "--log-dir=" + fLogs.string(), (fApps / "None.app").string(),
                             upToDate.string()});
    EXPECT_EQ(missing.status, 2);
    // Not silent: the failure is shown with the hint to the log file.
    std::string shown = ReadFile(fRoot / "notifications.txt");
    EXPECT_NE(shown.find("More information is available in the log file '" + fLogs.string()), std::string::npos)
        << shown;
}

// A swap whose first attempt fails completes on the next one, but the
// failed attempt's errors stay: the new version is in place, the old one set
// aside, and the run ends as failed without relaunch or trash, saying where
// the previous application is.
TEST_F(UpdaterRun, ASwapThatFailsOnceCompletesButEndsAsFailedAndOneThatAlwaysFailsKeepsTheOldBundle)
{
    for (const char* fault : {"exchange:1:EBUSY", "exchange:1:EACCES"}) {
        fs::remove_all(fApps);
        fs::remove_all(fRoot / "Download");
        fs::remove_all(fLogs);
        fs::remove(fOutput);
        fs::remove(fRoot / "notifications.txt");
        fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
        fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
        const auto old = Snapshot(outdated);
        RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()},
                            {{"QELT_TEST_FAULTS", fault}, {"QELT_TEST_RETRY_PAUSE_MS", "10"}});
        const std::string log = LogText();
        EXPECT_EQ(run.status, 2) << fault << log;
        EXPECT_EQ(Snapshot(outdated), Snapshot(upToDate)) << fault;
        EXPECT_EQ(Snapshot(fApps / "Sample_old0001.app"), old) << fault;
        EXPECT_FALSE(fs::exists(Trash() / "files")) << fault;
        EXPECT_NE(log.find("Up-to-date application install failed"), std::string::npos) << fault << log;
        EXPECT_NE(log.find("The previous application is at " + (fApps / "Sample_old0001.app").string()),
                  std::string::npos)
            << fault << log;
        EXPECT_EQ(log.find("Restarting installed application"), std::string::npos) << fault << log;
        EXPECT_NE(ReadFile(fRoot / "notifications.txt").find("could not be installed"), std::string::npos) << fault;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(fs::exists(fOutput)) << "no relaunch: " << fault;
    }
    for (const char* fault : {"exchange:1+:EBUSY", "exchange:1+:EACCES"}) {
        fs::remove_all(fApps);
        fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
        fs::path upToDate = fRoot / "Download/Sample.app";
        auto old = Snapshot(outdated);
        RunResult run = Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), outdated.string(),
                             upToDate.string()},
                            {{"QELT_TEST_FAULTS", fault}, {"QELT_TEST_RETRY_PAUSE_MS", "10"}});
        EXPECT_EQ(run.status, 2) << fault;
        EXPECT_EQ(Snapshot(outdated), old) << fault;
        EXPECT_EQ(std::distance(fs::directory_iterator(fApps), fs::directory_iterator()), 1) << "no staging left";
        EXPECT_NE(LogText().find("Up-to-date application install failed"), std::string::npos);
    }
}

// The log holds each error once, newest first, before the outcome line; the
// errors still give the exit status.
TEST_F(UpdaterRun, EachErrorIsLoggedOnceBeforeTheOutcome)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    RunResult run = Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()},
                        {{"QELT_TEST_FAULTS", "exchange:1+:EBUSY"}, {"QELT_TEST_RETRY_PAUSE_MS", "10"}});
    EXPECT_EQ(run.status, 2);
    const std::string log = LogText();
    auto count = [&](const std::string& inText) {
        int n = 0;
        for (size_t at = log.find(inText); at != std::string::npos; at = log.find(inText, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("could not be installed"), 1) << log;
    // Four retries, each with its rename error, and the fifth attempt's.
    EXPECT_EQ(count("retrying"), 4) << log;
    EXPECT_EQ(count("The item is in use."), 5) << log;
    const size_t outcome = log.find("Update failed - ");
    ASSERT_NE(outcome, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', outcome), log.size() - 1) << "nothing after the outcome:\n" << log;
}

TEST_F(UpdaterRun, AFullDiskDuringTheCopyKeepsTheOldBundle)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    auto old = Snapshot(outdated);
    for (const char* fault : {"copy:1+:ENOSPC,write:1+:ENOSPC", "copy:3:ENOSPC"}) {
        RunResult run = Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), outdated.string(),
                             upToDate.string()},
                            {{"QELT_TEST_FAULTS", fault}});
        EXPECT_EQ(run.status, 2) << fault;
        EXPECT_EQ(Snapshot(outdated), old) << fault;
        EXPECT_EQ(std::distance(fs::directory_iterator(fApps), fs::directory_iterator()), 1) << fault;
    }
}

// Killed at any changing step, the updater never leaves the application's
// place without a complete bundle: the old one or the new one.
TEST_F(UpdaterRun, AKillAtAnyChangeLeavesACompleteBundleInPlace)
{
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    auto expectedNew = Snapshot(upToDate);
    std::map<std::string, std::string> expectedOld;
    bool completed = false;
    for (int change = 1; change <= 80 && !completed; ++change) {
        fs::remove_all(fApps);
        fs::remove_all(fHome / ".local/share/Trash");
        fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
        if (expectedOld.empty())
            expectedOld = Snapshot(outdated);
        RunResult run = Run({"--pid=-1", "--silent", outdated.string(), upToDate.string()},
                            {{"QELT_TEST_FAULTS", "change:" + std::to_string(change) + ":kill"}});
        auto now = Snapshot(outdated);
        EXPECT_TRUE(now == expectedOld || now == expectedNew) << "killed at change " << change;
        if (run.status == 0)
            completed = true;
        else
            EXPECT_EQ(run.status, 128 + SIGKILL) << "change " << change << run.err;
    }
    EXPECT_TRUE(completed) << "the run never got past its changes";
}

// Where the file system cannot exchange two names, the swap is two renames:
// the old bundle aside, then the new one into its place; when the second
// fails, the old one is renamed back. Every step of that path is faulted in
// turn, as the exchange path is above.
TEST_F(UpdaterRun, WithoutExchangeTheOldBundleGoesBackWhenTheNewOneCannotGoIn)
{
    const std::string noExchange = "exchange:1+:EINVAL";
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    const auto expectedNew = Snapshot(upToDate);
    const fs::path place = fApps / "Sample.app";
    std::map<std::string, std::string> expectedOld;
    auto runWith = [&](const std::string& inFaults) {
        expectedOld = FreshOldApplication(place);
        return Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), place.string(), upToDate.string()},
                   {{"QELT_TEST_FAULTS", inFaults}, {"QELT_TEST_RETRY_PAUSE_MS", "10"}});
    };
    auto entriesInApps = [&] { return std::distance(fs::directory_iterator(fApps), fs::directory_iterator()); };

    // Killed before each rename: a complete bundle at the place, or, only
    // between the two renames, the place empty and the old bundle whole
    // beside it under its set-aside name.
    int inRename = 0;
    bool completed = false;
    // Up to the rename after the one that puts the new bundle in.
    for (int rename = 1; rename <= 30 && !completed && (inRename == 0 || rename <= inRename + 1); ++rename) {
        const std::string faults = noExchange + ",rename:" + std::to_string(rename) + ":kill";
        RunResult run = runWith(faults);
        if (run.status == 0) {
            completed = true;
            continue;
        }
        EXPECT_EQ(run.status, 128 + SIGKILL) << faults << run.err;
        const auto now = Snapshot(place);
        if (now == expectedOld || now == expectedNew)
            continue;
        EXPECT_TRUE(now.empty()) << faults;
        EXPECT_EQ(inRename, 0) << "only one step leaves the place empty: " << faults;
        inRename = rename;
        EXPECT_TRUE(fs::exists(fApps / "Sample_old0001.app")) << faults;
        EXPECT_EQ(Snapshot(fApps / "Sample_old0001.app"), expectedOld) << faults;
    }
    ASSERT_NE(inRename, 0) << "the fallback was never taken";
    // Without a fault the two renames complete the update.
    EXPECT_EQ(runWith(noExchange).status, 0) << LogText();
    EXPECT_EQ(Snapshot(place), expectedNew);
    EXPECT_EQ(entriesInApps(), 1);

    // Each of the two renames failing once: the retry completes the swap
    // (for the second one, because the old bundle went back), and the failed
    // attempt's errors end the run as failed, the old bundle set aside.
    for (int rename = inRename - 1; rename <= inRename; ++rename) {
        const std::string faults = noExchange + ",rename:" + std::to_string(rename) + ":EIO";
        RunResult run = runWith(faults);
        EXPECT_EQ(run.status, 2) << faults << LogText();
        EXPECT_EQ(Snapshot(place), expectedNew) << faults;
        EXPECT_EQ(Snapshot(fApps / "Sample_old0001.app"), expectedOld) << faults;
        EXPECT_EQ(entriesInApps(), 2) << faults;
    }

    // The new bundle never goes in: after every attempt the old one is put
    // back, the staging copy is removed and the run fails.
    std::string faults = noExchange;
    for (int attempt = 0; attempt < 5; ++attempt)
        faults += ",rename:" + std::to_string(inRename + 3 * attempt) + ":EIO";
    RunResult run = runWith(faults);
    EXPECT_EQ(run.status, 2) << LogText();
    EXPECT_EQ(Snapshot(place), expectedOld);
    EXPECT_EQ(entriesInApps(), 1) << "no staging or set-aside copy left";
    EXPECT_FALSE(fs::exists(Trash() / "files/Sample.app"));
    EXPECT_NE(LogText().find("Up-to-date application install failed"), std::string::npos);
}

TEST_F(UpdaterRun, NamesWithQuotesAndBackslashesUpdateAndRelaunch)
{
    fs::path folder = fRoot / "My \"Apps\" \\ here";
    fs::path outdated = MakeSample(folder / "Sa\"m\\ple.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sa\"m\\ple.app", "2.0");
    RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()});
    ASSERT_EQ(run.status, 0) << LogText();
    EXPECT_EQ(RelaunchedOutput(), "2.0\n");
    EXPECT_TRUE(fs::exists(Trash() / "files/Sa\"m\\ple_old0001.app"));
}

// Relative paths of the command line start at the working folder, whatever
// option gives them.
TEST_F(UpdaterRun, RelativePathsStartAtTheWorkingFolder)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    WriteFile(fRoot / "rp.link", "link");
    WriteFile(fRoot / "client.json", R"({"ServerPlatform":"linux","BuildIPAdress":"ADDR"})");
    RunResult run = Run({"--pid=-1", "--log-dir=logs", "--restart-params=rp.link", "--client-info=./client.json",
                         "--outdated-app=Apps/Sample.app", "--uptodate-app=Download/../Download/Sample.app"},
                        {}, fRoot);
    ASSERT_EQ(run.status, 0) << run.err << LogText();
    EXPECT_NE(LogText().find("Update successful - "), std::string::npos) << "the log is under the working folder";
    EXPECT_EQ(RelaunchedOutput(), "2.0\n" + (fRoot / "rp.link").string() + "\n");
    EXPECT_TRUE(fs::exists(outdated / "Contents/Database/ZovavorAvozuz.Vqlink"));
    EXPECT_EQ(Snapshot(outdated), Snapshot(upToDate));
}

// A client file that cannot be read whole stops the update before anything
// is touched, even when what was read makes an object with a platform.
TEST_F(UpdaterRun, AClientFileThatFailsToLoadTouchesNothing)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    fs::permissions(upToDate / "Contents/MacOS/Sample", fs::perms::owner_read | fs::perms::owner_write);
    // Every entry of both bundles with its mode and modification time.
    auto stamps = [](const fs::path& inRoot) {
        std::map<std::string, std::string> entries = Snapshot(inRoot);
        for (auto& [relative, text] : entries) {
            struct stat info;
            lstat((inRoot / relative).c_str(), &info);
            text += " mode " + std::to_string(info.st_mode) + " time " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec);
        }
        return entries;
    };
    const auto outdatedBefore = stamps(outdated), upToDateBefore = stamps(upToDate);
    fs::path info = fRoot / "client.json";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"ServerPlatform": "linux", "BuildIPAdress": "1.2.3.4",)", "line 1, position 56"},
        {R"({"ServerPlatform": "linux", "BuildIPAdress": "1.2.3.4)", "line 1, position 54"},
        {"", "line 1, position 1"},
    };
    for (const auto& [text, where] : cases) {
        fs::remove_all(fLogs);
        WriteFile(info, text);
        RunResult run = Run({"--pid=-1", "--silent", "--client-info=" + info.string(), "--log-dir=" + fLogs.string(),
                             outdated.string(), upToDate.string()});
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_EQ(stamps(upToDate), upToDateBefore) << text;
        EXPECT_EQ(stamps(outdated), outdatedBefore) << text;
        const std::string log = LogText();
        const size_t invalid = log.find("The JSON text is not valid at " + info.string() + ", " + where + ".");
        const size_t refused = log.find("The client customization file cannot be used");
        EXPECT_NE(invalid, std::string::npos) << text << "\n" << log;
        // Logged newest first: the refusal, then the importer's errors it follows.
        EXPECT_LT(refused, invalid) << text << "\n" << log;
    }
}

// A staging folder left by a run killed during the copy goes with the next
// run; one killed as it was about to exchange may hold the previous version,
// so what it holds goes to the trash. A folder the user named like one stays.
TEST_F(UpdaterRun, AStagingFolderLeftByAKillGoesWithTheNextRunAndAUserFolderStays)
{
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    const std::string left = (fApps / "Sample_new0001.app").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"copy:2:kill", "Removing the staging folder " + left + " left by an interrupted update"},
        {"exchange:1:kill", "The application " + left + "/Sample.app left by an interrupted update is set aside at " +
                                (fApps / "Sample_old0001.app").string()},
    };
    for (const auto& [kill, told] : cases) {
        fs::remove_all(fApps);
        fs::remove_all(fLogs);
        fs::remove_all(Trash());
        fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
        RunResult killed = Run({"--pid=-1", "--silent", outdated.string(), upToDate.string()},
                               {{"QELT_TEST_FAULTS", kill}});
        ASSERT_EQ(killed.status, 128 + SIGKILL) << kill;
        ASSERT_TRUE(fs::exists(fApps / "Sample_new0001.app")) << kill;
        WriteFile(fApps / "Sample_new0002.app/notes.txt", "mine");
        fs::create_directories(fApps / "Sample_new0003.app");
        WriteFile(fApps / "Sample_new0003.app/.qelt-updater-staging", "");
        fs::create_symlink(fApps / "Sample_new0003.app", fApps / "Sample_new0004.app");

        RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()});
        ASSERT_EQ(run.status, 0) << kill << LogText();
        EXPECT_FALSE(fs::exists(fApps / "Sample_new0001.app")) << kill;
        EXPECT_EQ(ReadFile(fApps / "Sample_new0002.app/notes.txt"), "mine") << kill;
        EXPECT_TRUE(fs::is_symlink(fApps / "Sample_new0004.app")) << "a link is never followed: " << kill;
        EXPECT_EQ(Snapshot(outdated), Snapshot(upToDate)) << kill;
        EXPECT_NE(LogText().find(told), std::string::npos) << kill << "\n" << LogText();
    }
    // The one set aside went on to the trash.
    EXPECT_NE(LogText().find(", left by an interrupted update, is in the trash at " +
                             (Trash() / "files/Sample_old0001.app").string()),
              std::string::npos)
        << LogText();
    EXPECT_EQ(Snapshot(Trash() / "files/Sample_old0001.app"), Snapshot(upToDate));
}

// A failure of any step is told in words, with the paths the user wrote:
// no bare code and no path in the toolbox's own ':' form, in the log, in the
// notice or on standard error.
TEST_F(UpdaterRun, EveryFailureIsToldInWordsWithPosixPaths)
{
    struct Case {
        std::string name;
        std::function<std::vector<std::string>()> prepare;  // the arguments after --pid and --log-dir
        std::map<std::string, std::string> env;
        std::string expected;  // a text the log or the notice must hold
        std::string pid = "-1";
    };
    const fs::path info = fRoot / "client.json";
    auto bundles = [this] {
        fs::remove_all(fApps);
        fs::remove_all(fRoot / "Download");
        return std::vector<std::string>{MakeSample(fApps / "Sample.app", "1.0").string(),
                                        MakeSample(fRoot / "Download/Sample.app", "2.0").string()};
    };
    auto withClient = [&](const std::string& inText) {
        return [&, inText] {
            std::vector<std::string> args = bundles();
            WriteFile(info, inText);
            args.insert(args.begin(), "--client-info=" + info.string());
            return args;
        };
    };
    const std::vector<Case> cases = {
        {"log folder is a file",
         [&] {
             WriteFile(fRoot / "afile", "x");
             std::vector<std::string> args = bundles();
             args.insert(args.begin(), "--log-dir=" + (fRoot / "afile/logs").string());
             return args;
         },
         {}, "The folder " + (fRoot / "afile").string() + " could not be created."},
        {"missing bundle",
         [&] { return std::vector<std::string>{(fApps / "None.app").string(), bundles()[1]}; }, {},
         "The application to update is missing: " + (fApps / "None.app").string()},
        {"cut-short client file", withClient(R"({"ServerPlatform": "linux",)"), {}, "line 1, position 28"},
        {"client file is an array", withClient("[1]"), {}, "The client customization file cannot be used"},
        {"missing client file",
         [&] {
             std::vector<std::string> args = bundles();
             args.insert(args.begin(), "--client-info=" + (fRoot / "none.json").string());
             return args;
         },
         {}, "The file " + (fRoot / "none.json").string() + " was not found."},
        {"link file cannot be written",
         [&] {
             std::vector<std::string> args = bundles();
             WriteFile(fRoot / "Download/Sample.app/Contents/Database", "not a folder");
             WriteFile(info, R"({"ServerPlatform":"linux","BuildIPAdress":"ADDR"})");
             args.insert(args.begin(), "--client-info=" + info.string());
             return args;
         },
         {}, (fRoot / "Download/Sample.app/Contents/Database").string()},
        {"bundle inside the other",
         [&] {
             std::vector<std::string> args = bundles();
             return std::vector<std::string>{args[0], MakeSample(fApps / "Sample.app/Contents/In.app", "2.0").string()};
         },
         {}, "lies inside it: " + (fApps / "Sample.app").string()},
        {"full disk", bundles, {{"QELT_TEST_FAULTS", "copy:1+:ENOSPC,write:1+:ENOSPC"}},
         "could not be copied into place at " + (fApps / "Sample.app").string()},
        {"exchange always refused", bundles, {{"QELT_TEST_FAULTS", "exchange:1+:EBUSY"}}, "The item is in use."},
        {"relaunch fails",
         [&] {
             std::vector<std::string> args = bundles();
             fs::remove(fRoot / "Download/Sample.app/Contents/MacOS/Sample");
             return args;
         },
         {}, "open: "},
        {"trash and deletion refused", bundles, {{"QELT_TEST_FAULTS", "trash:1+:EACCES,rmdir:1+:EBUSY"}},
         "The folder " + (fApps / "Sample_old0001.app").string() + " could not be deleted."},
        {"caller never quits", bundles, {{"QELT_TEST_PID_WAIT_MS", "600"}},
         "The updater could not wait for the application to quit.", std::to_string(getpid())},
    };
    for (const Case& c : cases) {
        fs::remove_all(fLogs);
        fs::remove(fRoot / "notifications.txt");
        std::vector<std::string> args = c.prepare();
        const bool ownLogDir = !args.empty() && args[0].rfind("--log-dir=", 0) == 0;
        args.insert(args.begin(), "--pid=" + c.pid);
        if (!ownLogDir)
            args.insert(args.begin() + 1, "--log-dir=" + fLogs.string());
        std::map<std::string, std::string> env = c.env;
        env["QELT_TEST_RETRY_PAUSE_MS"] = "10";
        RunResult run = Run(args, env);
        EXPECT_EQ(run.status, 2) << c.name << "\n" << LogText();
        const std::string told = LogText() + ReadFile(fRoot / "notifications.txt") + run.err;
        EXPECT_NE(told.find(c.expected), std::string::npos) << c.name << "\n" << told;
        EXPECT_EQ(told.find("Error code:"), std::string::npos) << c.name << "\n" << told;
        EXPECT_EQ(told.find("Disk:"), std::string::npos) << c.name << "\n" << told;
    }
}

// On a single processor the updater makes its first line's date formats
// and starts the XML library on its main task instead of helper threads:
// the log and the notice, localised after the first line, are the same as
// on several processors (digits aside: times and dates differ).
TEST_F(UpdaterRun, OnOneProcessorTheLogAndTheNoticeAreTheSameAsOnSeveral)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const cpu_set_t one = qelt::test::FirstUsableProcessorOnly();
    auto told = [this](const cpu_set_t& inProcessors) {
        fs::remove_all(fLogs);
        fs::remove_all(fApps);
        fs::remove_all(fRoot / "Download");
        fs::remove(fRoot / "notifications.txt");
        const std::string upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0").string();
        // The run's processors are the ones of the thread that starts it.
        EXPECT_EQ(::sched_setaffinity(0, sizeof inProcessors, &inProcessors), 0);
        RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), (fApps / "None.app").string(), upToDate});
        EXPECT_EQ(run.status, 2) << LogText();
        std::string text = LogText() + "---\n" + ReadFile(fRoot / "notifications.txt");
        for (char& c : text) {
            if (c >= '0' && c <= '9')
                c = '#';
        }
        return text;
    };
    const std::string onOne = told(one);
    const std::string onAll = told(all);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_NE(onOne.find("Updater starting - "), std::string::npos) << onOne;
    EXPECT_NE(onOne.find("The application to update is missing: "), std::string::npos) << onOne;
    EXPECT_EQ(onOne, onAll);
}

// Once the swap is done, the log says where the previous application is,
// and a failed relaunch keeps what the open tool said.
TEST_F(UpdaterRun, TheLogSaysWhereThePreviousApplicationIsAndWhyARelaunchFailed)
{
    fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    fs::remove(upToDate / "Contents/MacOS/Sample");
    RunResult failed =
        Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()});
    EXPECT_EQ(failed.status, 2);
    std::string log = LogText();
    EXPECT_NE(log.find("open: "), std::string::npos) << log;
    EXPECT_NE(log.find("The previous application stays at " + (fApps / "Sample_old0001.app").string()),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(fApps / "Sample_old0001.app"));

    fs::remove_all(fLogs);
    fs::remove_all(fApps);
    fs::remove_all(fRoot / "Download");
    outdated = MakeSample(fApps / "Sample.app", "1.0");
    upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()});
    ASSERT_EQ(run.status, 0) << LogText();
    log = LogText();
    EXPECT_NE(log.find("The previous application is at " + (fApps / "Sample_old0001.app").string()), std::string::npos)
        << log;
    const fs::path trashed = Trash() / "files/Sample_old0001.app";
    EXPECT_NE(log.find("The previous application is in the trash at " + trashed.string()), std::string::npos)
        << log;
}

// A rollback that fails is not a success: the log says where the previous
// application is, and the run ends with status 2.
TEST_F(UpdaterRun, AFailedRollbackIsReportedWithThePreviousApplicationsPlace)
{
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    bool met = false;
    // Where the file system cannot exchange, the renames are counted until
    // the one that puts the new bundle in place fails, and the rollback too.
    for (int rename = 2; rename <= 40 && !met; ++rename) {
        fs::remove_all(fApps);
        fs::remove_all(fLogs);
        fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
        const std::string faults = "exchange:1+:EINVAL,rename:" + std::to_string(rename) + ":EIO,rename:" +
                                   std::to_string(rename + 1) + ":EIO";
        RunResult run = Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), outdated.string(),
                             upToDate.string()},
                            {{"QELT_TEST_FAULTS", faults}, {"QELT_TEST_RETRY_PAUSE_MS", "10"}});
        const std::string log = LogText();
        if (log.find("Rolling back failed") == std::string::npos)
            continue;
        met = true;
        EXPECT_EQ(run.status, 2) << log;
        EXPECT_NE(log.find("Rolling back failed: the previous application is at " +
                           (fApps / "Sample_old0001.app").string()),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::exists(fApps / "Sample_old0001.app/Contents/Info.plist"));
    }
    EXPECT_TRUE(met) << "no rename count made the rollback fail";
}

// ---- A killed run, two runs at once, and the failures around the swap ----

// Whether the name is a set-aside name of Sample.app ("Sample_old0001.app").
bool IsSetAsideName(const std::string& inName)
{
    return inName.size() == std::string("Sample_old0001.app").size() && inName.rfind("Sample_old", 0) == 0 &&
           inName.compare(14, std::string::npos, ".app") == 0 &&
           std::all_of(inName.begin() + 10, inName.begin() + 14, [](char c) { return c >= '0' && c <= '9'; });
}

// Where a whole bundle with these contents is: at the application's place,
// set aside beside it, or in the trash with its record (itself, or inside a
// staging folder that went to the trash whole).
std::vector<std::string> WhereIs(const std::map<std::string, std::string>& inBundle, const fs::path& inApps,
                                 const fs::path& inTrash)
{
    std::vector<std::string> found;
    if (Snapshot(inApps / "Sample.app") == inBundle)
        found.push_back("at its place");
    for (const auto& entry : fs::directory_iterator(inApps)) {
        const std::string name = entry.path().filename().string();
        if (IsSetAsideName(name) && Snapshot(entry.path()) == inBundle)
            found.push_back("set aside as " + name);
    }
    if (fs::exists(inTrash / "files")) {
        for (const auto& entry : fs::directory_iterator(inTrash / "files")) {
            const std::string name = entry.path().filename().string();
            const bool recorded = fs::exists(inTrash / "info" / (name + ".trashinfo"));
            if (recorded && (Snapshot(entry.path()) == inBundle || Snapshot(entry.path() / "Sample.app") == inBundle))
                found.push_back("in the trash as " + name);
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& inTexts)
{
    std::string all;
    for (const std::string& text : inTexts)
        all += text + "; ";
    return all;
}

class UpdaterRunTwice : public UpdaterRun {
protected:
    void SetUp() override
    {
        UpdaterRun::SetUp();
        fPlace = fApps / "Sample.app";
        fUpToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
        fNew = Snapshot(fUpToDate);
    }

    void Reset() { fOld = FreshOldApplication(fPlace); }

    RunResult RunWith(const std::string& inFaults)
    {
        std::map<std::string, std::string> env{{"QELT_TEST_RETRY_PAUSE_MS", "10"}};
        if (!inFaults.empty())
            env["QELT_TEST_FAULTS"] = inFaults;
        return Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), fPlace.string(), fUpToDate.string()}, env);
    }

    // After a run without fault: the new version at its place, the previous
    // one whole somewhere, and nothing beside the application but set-aside
    // bundles.
    void ExpectUpdatedWithThePreviousVersionKept(const std::string& inWhat)
    {
        EXPECT_EQ(Snapshot(fPlace), fNew) << inWhat;
        EXPECT_FALSE(WhereIs(fOld, fApps, Trash()).empty()) << "the previous version is lost: " << inWhat;
        for (const auto& entry : fs::directory_iterator(fApps)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "Sample.app" || IsSetAsideName(name)) << name << " is left: " << inWhat;
        }
    }

    bool PreviousVersionIsInTheStagingFolder() const
    {
        return Snapshot(fApps / "Sample_new0001.app/Sample.app") == fOld;
    }

    // Runs the updater from a fresh application with the faults and a kill at
    // each rename in turn, until one leaves the previous version in the
    // staging folder (killed after the exchange); answers that rule.
    std::string KilledAfterTheExchange(const std::string& inFaults)
    {
        for (int rename = 1; rename <= 20; ++rename) {
            Reset();
            const std::string rule = inFaults + "rename:" + std::to_string(rename) + ":kill";
            if (RunWith(rule).status == 128 + SIGKILL && PreviousVersionIsInTheStagingFolder())
                return rule;
        }
        ADD_FAILURE() << "no kill left the previous version in the staging folder";
        return {};
    }

    fs::path fPlace, fUpToDate;
    std::map<std::string, std::string> fNew, fOld;
};

// Killed at any rename or exchange, then run again: the update is done and
// the previous version is never lost. Killed after the exchange, while the
// previous version sits in the staging folder, the next run puts it in the
// trash. The same holds when the next run is killed too while it takes over
// what the first one left.
TEST_F(UpdaterRunTwice, AKilledRunNeverCostsThePreviousVersion)
{
    std::vector<std::string> kills = {"exchange:1:kill", "trash:1:kill"};
    for (int rename = 1; rename <= 20; ++rename)
        kills.push_back("rename:" + std::to_string(rename) + ":kill");
    std::string afterExchange;
    for (const std::string& kill : kills) {
        Reset();
        const RunResult killed = RunWith(kill);
        if (killed.status == 0 && kill.rfind("rename:", 0) == 0)
            break;  // past the last rename
        ASSERT_EQ(killed.status, 128 + SIGKILL) << kill << killed.err;
        const bool inStaging = PreviousVersionIsInTheStagingFolder();
        if (inStaging && afterExchange.empty())
            afterExchange = kill;
        ASSERT_EQ(RunWith("").status, 0) << kill << "\n" << LogText();
        ExpectUpdatedWithThePreviousVersionKept(kill);
        if (inStaging) {
            const std::vector<std::string> where = WhereIs(fOld, fApps, Trash());
            EXPECT_TRUE(!where.empty() && where[0].rfind("in the trash", 0) == 0) << kill << ": " << Joined(where);
        }
    }
    ASSERT_FALSE(afterExchange.empty()) << "no kill left the previous version in the staging folder";

    // The run that takes over is killed at each of its renames and trash
    // moves until the staging folder it took over is gone.
    bool handled = false;
    std::vector<std::string> second = {"trash:1:kill"};
    for (int rename = 1; rename <= 20; ++rename)
        second.push_back("rename:" + std::to_string(rename) + ":kill");
    for (const std::string& kill : second) {
        if (handled && kill.rfind("rename:", 0) == 0)
            break;
        Reset();
        ASSERT_EQ(RunWith(afterExchange).status, 128 + SIGKILL);
        ASSERT_TRUE(PreviousVersionIsInTheStagingFolder());
        EXPECT_EQ(RunWith(kill).status, 128 + SIGKILL) << kill;
        handled = handled || (kill.rfind("rename:", 0) == 0 && !fs::exists(fApps / "Sample_new0001.app"));
        ASSERT_EQ(RunWith("").status, 0) << kill << "\n" << LogText();
        ExpectUpdatedWithThePreviousVersionKept(afterExchange + " then " + kill);
    }
}

// On a file system that keeps no locks on folders (NFS refuses them), the
// update runs as elsewhere, and the staging folder of a run killed after the
// exchange is still taken over: the previous version goes to the trash.
TEST_F(UpdaterRunTwice, WithoutFolderLocksTheUpdateRunsAndALeftoverIsTakenOver)
{
    const std::string noLocks = "lock:1+:EBADF,";
    const std::string killed = KilledAfterTheExchange(noLocks);
    ASSERT_FALSE(killed.empty());
    ASSERT_EQ(RunWith(noLocks).status, 0) << LogText();
    ExpectUpdatedWithThePreviousVersionKept(killed);
    const std::vector<std::string> where = WhereIs(fOld, fApps, Trash());
    EXPECT_TRUE(!where.empty() && where[0].rfind("in the trash", 0) == 0) << Joined(where);
}

// A run killed after it made its hidden staging folder, before it gave it
// its name, leaves that folder holding the marker: the next run removes it.
TEST_F(UpdaterRunTwice, AHiddenStagingFolderLeftByAKillGoesWithTheNextRun)
{
    Reset();
    ASSERT_EQ(RunWith("rename:1:kill").status, 128 + SIGKILL);
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(fApps)) {
        if (entry.path().filename().string().rfind(".qlt-", 0) == 0)
            hidden.push_back(entry.path().string());
    }
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_TRUE(fs::exists(hidden[0] + "/.qelt-updater-staging"));
    ASSERT_EQ(RunWith("").status, 0) << LogText();
    EXPECT_FALSE(fs::exists(hidden[0]));
    EXPECT_NE(LogText().find("Removing the staging folder " + hidden[0] + " left by an interrupted update"),
              std::string::npos)
        << LogText();
    ExpectUpdatedWithThePreviousVersionKept("hidden staging folder");
}

// A staging folder held by a live run is never touched: the run that finds
// it stops, saying another update is running, and changes nothing. Once
// the holder is gone, the folder is an ordinary leftover.
TEST_F(UpdaterRunTwice, AStagingFolderOfALiveRunIsNeverTouched)
{
    Reset();
    const fs::path held = fApps / "Sample_new0001.app";
    qelt::plat::FolderLock lock;
    ASSERT_EQ(qelt::plat::MakeMarkedFolder(held.c_str(), ".qelt-updater-staging", "copying\n", lock), 0);
    WriteFile(held / "Sample.app/partial", "being copied");
    const auto heldBefore = Snapshot(held);

    const RunResult refused = RunWith("");
    EXPECT_EQ(refused.status, 2);
    const std::string log = LogText();
    EXPECT_NE(log.find("Another update of " + fPlace.string() + " is running"), std::string::npos) << log;
    EXPECT_EQ(Snapshot(held), heldBefore);
    EXPECT_EQ(Snapshot(fPlace), fOld);
    EXPECT_EQ(std::distance(fs::directory_iterator(fApps), fs::directory_iterator()), 2) << "nothing of its own left";

    lock.Release();
    ASSERT_EQ(RunWith("").status, 0) << LogText();
    EXPECT_FALSE(fs::exists(held));
    ExpectUpdatedWithThePreviousVersionKept("after the holder let go");
}

// Two updaters of one application started 10 ms apart: each ends updated or
// says that another update is running; neither loses its staging folder to
// the other, and the previous version is kept. The swap takes a few
// milliseconds against a start-up of a good part of a second, so each run
// lingers before its exchange, with its staging folder filled, long enough
// for the other to meet it.
TEST_F(UpdaterRunTwice, TwoRunsStartedTogetherNeverTakeEachOthersStagingFolder)
{
    int refusals = 0;
    for (int round = 1; round <= 2; ++round) {
        Reset();
        const std::string what = "round " + std::to_string(round);
        RunResult results[2];
        const fs::path logs[2] = {fRoot / "logs1", fRoot / "logs2"};
        auto run = [&](int inWhich) {
            fs::remove_all(logs[inWhich]);
            results[inWhich] =
                Run({"--pid=-1", "--silent", "--log-dir=" + logs[inWhich].string(), fPlace.string(), fUpToDate.string()},
                    {{"QELT_TEST_FAULTS", "exchange:1:pause1500"}, {"QELT_TEST_RETRY_PAUSE_MS", "10"}});
        };
        std::thread first(run, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::thread second(run, 1);
        first.join();
        second.join();
        int updated = 0;
        for (int which = 0; which < 2; ++which) {
            std::string log;
            for (const auto& entry : fs::directory_iterator(logs[which]))
                log += ReadFile(entry.path());
            if (results[which].status == 0) {
                ++updated;
                continue;
            }
            ++refusals;
            EXPECT_EQ(results[which].status, 2) << what << " run " << which + 1 << "\n" << log;
            EXPECT_NE(log.find("Another update of " + fPlace.string() + " is running"), std::string::npos)
                << what << " run " << which + 1 << "\n" << log;
        }
        // Both refuse only when each made its staging folder before the
        // other looked: then nothing changed.
        if (updated == 0)
            EXPECT_EQ(Snapshot(fPlace), fOld) << what;
        else
            ExpectUpdatedWithThePreviousVersionKept(what);
    }
    EXPECT_GE(refusals, 1) << "the runs never met";
}

// Where the file system cannot exchange and the rollback of the two renames
// fails, the swap is not tried again: a second attempt (which begins with an
// exchange) would kill the run. The previous version stays whole under its
// set-aside name and the run fails. The rename counts are tried in turn
// until the one that leaves the place empty: the new bundle did not go in
// and the old one did not come back.
TEST_F(UpdaterRunTwice, AFailedRollbackIsNeverFollowedByAnotherAttempt)
{
    bool met = false;
    for (int rename = 2; rename <= 20 && !met; ++rename) {
        Reset();
        const std::string faults = "exchange:1:EINVAL,exchange:2+:kill,rename:" + std::to_string(rename) +
                                   ":EIO,rename:" + std::to_string(rename + 1) + ":EIO";
        const RunResult run = RunWith(faults);
        if (fs::exists(fPlace))
            continue;
        met = true;
        const std::string log = LogText();
        EXPECT_EQ(run.status, 2) << "killed: the swap was tried again. " << faults << "\n" << log;
        EXPECT_EQ(Snapshot(fApps / "Sample_old0001.app"), fOld) << faults;
        EXPECT_EQ(std::distance(fs::directory_iterator(fApps), fs::directory_iterator()), 1) << "only the old bundle";
        EXPECT_NE(log.find("Rolling back failed: the previous application is at " +
                           (fApps / "Sample_old0001.app").string()),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("retrying"), std::string::npos) << log;
        EXPECT_NE(log.find("Up-to-date application install failed"), std::string::npos) << log;
    }
    EXPECT_TRUE(met) << "no rename count made the rollback fail";
}

// An old bundle that cannot be renamed out of the staging folder after the
// exchange is never deleted with it: the run fails without relaunch, the log
// says where the old bundle is, and the next run puts it in the trash.
TEST_F(UpdaterRunTwice, AnOldBundleThatCannotLeaveTheStagingFolderIsKept)
{
    const fs::path inStaging = fApps / "Sample_new0001.app/Sample.app";
    bool met = false;
    for (int rename = 1; rename <= 20 && !met; ++rename) {
        Reset();
        fs::remove(fOutput);
        const std::string faults = "rename:" + std::to_string(rename) + ":EIO";
        const RunResult run = RunWith(faults);
        const std::string log = LogText();
        if (log.find("The previous application stays at " + inStaging.string()) == std::string::npos)
            continue;
        met = true;
        EXPECT_EQ(run.status, 2) << faults << "\n" << log;
        EXPECT_EQ(Snapshot(fPlace), fNew);
        EXPECT_EQ(Snapshot(inStaging), fOld);
        EXPECT_NE(log.find("Up-to-date application install failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("Restarting installed application"), std::string::npos) << log;

        ASSERT_EQ(RunWith("").status, 0) << LogText();
        ExpectUpdatedWithThePreviousVersionKept(faults);
        const std::vector<std::string> where = WhereIs(fOld, fApps, Trash());
        EXPECT_TRUE(!where.empty() && where[0].rfind("in the trash", 0) == 0) << Joined(where);
    }
    EXPECT_TRUE(met) << "no rename count kept the old bundle in the staging folder";
}

// The trash refusing the old bundle: it is deleted, the new version is in
// place and relaunched, and the refusal ends the run as failed, with the
// notice.
TEST_F(UpdaterRunTwice, TheTrashRefusingTheOldBundleEndsTheRunAsFailed)
{
    Reset();
    fs::remove(fRoot / "notifications.txt");
    const RunResult run =
        Run({"--pid=-1", "--log-dir=" + fLogs.string(), fPlace.string(), fUpToDate.string()},
            {{"QELT_TEST_FAULTS", "trash:1+:EACCES"}});
    const std::string log = LogText();
    EXPECT_EQ(run.status, 2) << log;
    EXPECT_EQ(Snapshot(fPlace), fNew);
    EXPECT_EQ(RelaunchedOutput(), "2.0\n");
    EXPECT_NE(log.find("The previous application was deleted: the trash refused it"), std::string::npos) << log;
    EXPECT_NE(log.find("Update failed - "), std::string::npos) << log;
    const std::string notice = ReadFile(fRoot / "notifications.txt");
    EXPECT_NE(notice.find((fApps / "Sample_old0001.app").string()), std::string::npos) << notice;
    EXPECT_EQ(std::distance(fs::directory_iterator(fApps), fs::directory_iterator()), 1);
}

// With a graphical session but no xdg-open, answering Yes to the notice says
// on standard error that the log could not be opened, and where it is.
TEST_F(UpdaterRun, YesWithoutAnOpenerSaysWhereTheLogIs)
{
    fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    const std::string noTools = qelt::test::MakeTempFolder("notools");
    RunResult run = Run({"--pid=-1", "--log-dir=" + fLogs.string(), (fApps / "None.app").string(), upToDate.string()},
                        {{"DISPLAY", ":99"}, {"PATH", noTools}, {"QELT_NOTIFICATION_ANSWER", "3"}});
    EXPECT_EQ(run.status, 2);
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(fLogs))
        logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(run.err.find("The log file could not be opened (xdg-open was not found); it is at " + logs[0].string()),
              std::string::npos)
        << run.err;
}

// The README's example of an application handing over to the updater runs
// as written (with the built updater in place of the installed one): it
// quits on the updater's line, and goes on when the updater ends without it.
TEST_F(UpdaterRun, TheReadmeExampleUpdatesAndRelaunchesTheApplication)
{
    const std::string readme = ReadFile(fs::path(QELT_TEST_DATA) / "../../README.md");
    const size_t section = readme.find("## Updating your own application");
    ASSERT_NE(section, std::string::npos);
    const size_t start = readme.find("```sh\n", section);
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("```\n", start + 6);
    ASSERT_NE(end, std::string::npos);
    std::string script = readme.substr(start + 6, end - start - 6);
    const std::string installed = "/opt/Updater.app";
    const size_t at = script.find(installed);
    ASSERT_NE(at, std::string::npos) << script;
    script.replace(at, installed.size(), QELT_UPDATER_APP);

    fs::path outdated = MakeSample(fHome / "Applications/MyApp.app", "1.0");
    const auto oldVersion = Snapshot(outdated);
    const fs::path reopen = fHome / ".config/MyApp/reopen.link";
    WriteFile(reopen, "link");

    // No new version where the example looks: the updater ends before its
    // line, and the application goes on with the version it has.
    RunResult notStarted = RunProgram("/bin/sh", {"-c", script}, {{"QELT_TEST_PID_QUIT_PAUSE_MS", "10"}});
    EXPECT_EQ(notStarted.status, 0) << notStarted.err;
    EXPECT_NE(notStarted.err.find("The update could not start (updater status 2)"), std::string::npos)
        << notStarted.err;
    EXPECT_FALSE(fs::exists(fOutput)) << "relaunched: " << ReadFile(fOutput);
    EXPECT_EQ(Snapshot(outdated), oldVersion);

    fs::path upToDate = MakeSample(fHome / "Downloads/MyApp.app", "2.0");
    RunResult shell = RunProgram("/bin/sh", {"-c", script}, {{"QELT_TEST_PID_QUIT_PAUSE_MS", "10"}});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(shell.err.find("could not start"), std::string::npos) << shell.err;

    const fs::path logs = fHome / ".cache/MyApp/updates";
    auto log = [&] {
        std::string text;
        if (fs::exists(logs))
            for (const auto& entry : fs::directory_iterator(logs))
                text += ReadFile(entry.path());
        return text;
    };
    EXPECT_TRUE(qelt::test::WaitFor([&] { return log().find("Update successful - ") != std::string::npos; }, 20000))
        << log();
    EXPECT_EQ(RelaunchedOutput(), "2.0\n" + reopen.string() + "\n");
    EXPECT_EQ(Snapshot(outdated), Snapshot(upToDate));
}

// ---------------------------------------------------------------------------
// What the user and the caller read: the real cause first, the same log from
// run to run, the end of the standard streams.

// A downloaded bundle that refuses the server link file: the first error of
// the log, and the notice, name the refusal with the user's own path, and no
// temporary name of the file's replacement reaches either. Permissions do not
// refuse root (CI may run as root), so the refusals are injected faults.
TEST_F(UpdaterRun, ALinkFileThatCannotBeWrittenIsToldByItsRealCauseFirst)
{
    struct Case {
        std::string name;
        bool databaseExists;
        std::string faults;
        std::string cause;  // the first error the user reads
    };
    const fs::path upToDate = fRoot / "Download/Sample.app";
    const std::vector<Case> cases = {
        {"Contents refuses the Database folder", false, "mkdir:1+:EACCES",
         "Access to " + (upToDate / "Contents/Database").string() + " is denied."},
        // The log file is the first file the run opens for writing.
        {"the Database folder refuses the link file", true, "open:2+:EACCES",
         "Access to " + (upToDate / "Contents/Database/ZovavorAvozuz.Vqlink").string() + " is denied."},
    };
    const fs::path info = fRoot / "client.json";
    WriteFile(info, R"({"ServerPlatform":"linux","BuildIPAdress":"ADDR"})");
    for (const Case& c : cases) {
        fs::remove_all(fApps);
        fs::remove_all(fRoot / "Download");
        fs::remove_all(fLogs);
        fs::remove(fRoot / "notifications.txt");
        const fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
        const auto installed = Snapshot(outdated);
        MakeSample(upToDate, "2.0");
        if (c.databaseExists)
            fs::create_directories(upToDate / "Contents/Database");
        fs::create_directories(fLogs);  // made here, where no fault applies
        RunResult run = Run({"--pid=-1", "--client-info=" + info.string(), "--log-dir=" + fLogs.string(),
                             outdated.string(), upToDate.string()},
                            {{"QELT_TEST_FAULTS", c.faults}});
        EXPECT_EQ(run.status, 2) << c.name;
        const std::string log = LogText();
        const size_t firstError = log.find("] ERROR - ");
        ASSERT_NE(firstError, std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.substr(firstError + 10, c.cause.size()), c.cause) << c.name << "\n" << log;
        // The notice: an empty title, then the newest error.
        const std::string notice = ReadFile(fRoot / "notifications.txt");
        EXPECT_EQ(notice.substr(0, c.cause.size() + 1), "\t" + c.cause) << c.name << "\n" << notice;
        const std::string told = log + notice + run.err;
        EXPECT_EQ(told.find(".qlt-"), std::string::npos) << c.name << "\n" << told;
        EXPECT_FALSE(fs::exists(upToDate / "Contents/Database/ZovavorAvozuz.Vqlink")) << c.name;
        EXPECT_EQ(Snapshot(outdated), installed) << c.name;
    }
}

// The run's log begins with the run, every time: the start-up's warning of a
// case-sensitive install folder stays in the boot log, whether or not the
// logger's task delivered it before the log file opened.
TEST_F(UpdaterRun, TheRunLogNeverHoldsTheStartUpWarning)
{
    const fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    for (int attempt = 1; attempt <= 6; ++attempt) {
        fs::remove_all(fLogs);
        RunResult run = Run({"--pid=-1", "--silent", "--log-dir=" + fLogs.string(), (fApps / "None.app").string(),
                             upToDate.string()});
        EXPECT_EQ(run.status, 2) << "run " << attempt;
        const std::string log = LogText();
        EXPECT_EQ(log.find("case-sensitive"), std::string::npos) << "run " << attempt << "\n" << log;
        EXPECT_NE(log.substr(0, log.find('\n')).find("] INFO - Updater starting - "), std::string::npos)
            << "run " << attempt << "\n" << log;
    }
}

// Right after the progress line, a caller that reads the updater's standard
// output and error through pipes sees the end of both, while the updater
// still waits for it: no thread or child of the updater keeps a copy.
TEST_F(UpdaterRun, AfterTheProgressLineTheCallerSeesTheEndOfBothStreams)
{
    const fs::path outdated = MakeSample(fApps / "Sample.app", "1.0");
    const fs::path upToDate = MakeSample(fRoot / "Download/Sample.app", "2.0");
    // The caller, made before the pipes so that it holds none of them.
    const pid_t caller = fork();
    if (caller == 0) {
        usleep(30 * 1000 * 1000);
        _exit(0);
    }
    ASSERT_GT(caller, 0);
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env =
        ScratchEnvironment({{"QELT_TEST_PID_WAIT_MS", "20000"}, {"QELT_TEST_PID_QUIT_PAUSE_MS", "10"}});
    std::vector<std::string> args = {kUpdater,          "--pid=" + std::to_string(caller), "--caller-log=x",
                                     "--log-dir=" + fLogs.string(), outdated.string(), upToDate.string()};
    std::vector<char*> envp = NullTerminated(env), argv = NullTerminated(args);
    pid_t updater = 0;
    const int spawned = posix_spawn(&updater, kUpdater.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    ASSERT_EQ(spawned, 0);

    // Both streams read to their end, for at most 10 s.
    std::string text[2];
    bool ended[2] = {false, false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(ended[0] && ended[1]) && std::chrono::steady_clock::now() < deadline) {
        struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        for (int i = 0; i < 2; ++i) {
            if (ended[i])
                fds[i].fd = -1;
        }
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[256];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0)
                text[i].append(buffer, static_cast<size_t>(count));
            else
                ended[i] = true;
        }
    }
    int status = 0;
    const bool waiting = waitpid(updater, &status, WNOHANG) == 0;
    close(out[0]);
    close(err[0]);
    EXPECT_TRUE(ended[0]) << "standard output still open";
    EXPECT_TRUE(ended[1]) << "standard error still open";
    EXPECT_TRUE(waiting) << "the updater did not wait for its caller";
    EXPECT_EQ(text[0], "waitquit,-1\n");
    EXPECT_EQ(text[1], "");

    // The caller quits: the update goes on and completes.
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    if (waiting)
        waitpid(updater, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << LogText();
    EXPECT_EQ(Snapshot(outdated), Snapshot(upToDate));
}

}  // namespace
