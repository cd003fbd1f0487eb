// The command line: no parameter, a directory and mask to browse, a directory named as such, and a
// single file viewed at once (by a short name, a long DOS path or a wildcard that matches one).
#include <gtest/gtest.h>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "app/test_support.h"
#include "platform/machine.h"

using namespace ansilink;
using namespace testing_support;

namespace {

// What the browser would start with.
std::string maskAfter;
std::string directoryAfter;
int pendingAfter;

constexpr int kReturned = 5;

int startAndApply() {
    initConsole();
    AnsiTerminal::bindPage();
    startUp();
    applyCommandLine();
    maskAfter = std::string(fileMask.view());
    directoryAfter = std::string(getCurrentDirectory(0).view());
    pendingAfter = ioResult();
    return kReturned;
}

struct Fixture {
    TempTree tree, scratch;
    Fixture() {
        tree.file("ONE.ANS", "\x1b[1;33mONE\r\n");
        tree.file("TWO.ANS", "two\r\n");
        tree.file("README", "plain\r\n");
        tree.file("ART/A.ANS", "a\r\n");
        tree.file("ART/B.ANS", "b\r\n");
        tree.file("ART/PACKS/LONGPICT.ANS", "\x1b[1;32mDEEP PICTURE\r\n");
        tree.dir("ART/PACKS/EMPTY");
    }
    RunResult run(const std::vector<std::string>& params, const std::string& keys, const std::string& start = "",
            int (*entry)() = startAndApply) {
        RunSetup setup;
        setup.drives = {{'C', tree.root()}};
        setup.params = params;
        setup.keys = keys;
        setup.startDirectory = start;
        setup.entry = entry;
        return runProgramHeadless(setup, scratch);
    }
};

}  // namespace

TEST(CommandLine, BrowseCasesSetTheMaskAndTheDirectory) {
    struct Case {
        const char* parameter;  // nullptr: no parameter
        const char* start;      // where the run starts
        const char* mask;
        const char* directory;
        int pending;            // the code left for the first catalogue build
    } cases[] = {
        {nullptr, "C:\\ART", "*.*", "C:\\ART", 0},
        {"ART\\", "", "*.*", "C:\\ART", 0},
        {"C:", "C:\\ART", "*.*", "C:\\ART", 0},
        {"ART\\*.ANS", "", "*.ANS", "C:\\ART", 0},
        {"*.ANS", "C:\\ART", "*.ANS", "C:\\ART", 0},
        {"C:\\ART\\?.ANS", "", "?.ANS", "C:\\ART", 0},
        {"NOPE\\*.ANS", "", "*.ANS", "C:\\", 3},
        {"Q:\\ART\\", "", "*.*", "C:\\", 15},
        {"PIC", "", "PIC.*", "C:\\", 0},               // names nothing: split as a name
        {"ART\\PIC.", "", "PIC.", "C:\\ART", 0},
        {"ART\\LONGERNAME.ANSI", "", "LONGERNA.ANS", "C:\\ART", 0},
        // A directory named as such is browsed with every file shown.
        {"ART", "", "*.*", "C:\\ART", 0},
        {"art", "", "*.*", "C:\\ART", 0},
        {"C:\\ART\\PACKS", "", "*.*", "C:\\ART\\PACKS", 0},
        {".", "C:\\ART", "*.*", "C:\\ART", 0},
        {"..", "C:\\ART\\PACKS", "*.*", "C:\\ART", 0},
        {"..\\..", "C:\\ART\\PACKS", "*.*", "C:\\", 0},
        {"PACKS\\EMPTY", "C:\\ART", "*.*", "C:\\ART\\PACKS\\EMPTY", 0},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter ? c.parameter : "(none)");
        std::vector<std::string> params;
        if (c.parameter) params.push_back(c.parameter);
        RunResult r = f.run(params, "", c.start);
        ASSERT_EQ(r.status, kReturned) << r.outcome.error;
        EXPECT_EQ(maskAfter, c.mask);
        EXPECT_EQ(directoryAfter, c.directory);
        EXPECT_EQ(pendingAfter, c.pending);
    }
}

TEST(CommandLine, OnlyTheFirstParameterCounts) {
    Fixture f;
    RunResult r = f.run({"ART\\*.ANS", "ONE.ANS"}, "");
    ASSERT_EQ(r.status, kReturned);
    EXPECT_EQ(maskAfter, "*.ANS");
    EXPECT_EQ(directoryAfter, "C:\\ART");
}

TEST(CommandLine, SingleFileIsViewedAndTheProgramEnds) {
    struct Case {
        const char* parameter;
        const char* start;
        const char* shown;   // on the first row of the view; nullptr: an empty picture
        const char* chosen;  // the name viewed; nullptr: the parameter as typed
    } cases[] = {
        {"ONE.ANS", "", "ONE", nullptr},
        {"one.ans", "", "ONE", nullptr},
        {"C:\\ART\\PACKS\\LONGPICT.ANS", "C:\\ART", "DEEP PICTURE", nullptr},  // longer than 14 characters
        {"..\\ONE.ANS", "C:\\ART", "ONE", nullptr},
        // One match for a mask: the file the search found, in the parameter's directory.
        {"PACKS\\*.ANS", "C:\\ART", "DEEP PICTURE", "PACKS\\LONGPICT.ANS"},
        {"art/packs/l*.a?s", "", "DEEP PICTURE", "art/packs/LONGPICT.ANS"},
        {"C:\\ART\\PACKS\\*.*", "", "DEEP PICTURE", "C:\\ART\\PACKS\\LONGPICT.ANS"},
        {"O*.ANS", "", "ONE", "ONE.ANS"},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        RunResult r = f.run({c.parameter}, "ESC", c.start);
        EXPECT_EQ(r.status, 0) << "the program ends inside the command-line step";
        EXPECT_EQ(chosenName, c.chosen ? c.chosen : c.parameter);
        ASSERT_EQ(r.outcome.screensWritten, 1u);
        std::string screen = r.screen(1, "txt");
        std::string firstRow = screen.substr(0, screen.find('\n'));
        if (c.shown) EXPECT_EQ(firstRow.rfind(c.shown, 0), 0u) << firstRow;
        else EXPECT_EQ(firstRow.find_first_not_of(' '), std::string::npos) << firstRow;
        // restoreStartState ran: mode 3 and the cursor back, the working directory of the start.
        Timeline t = buildTimeline(r.log);
        EXPECT_EQ(t.steps.back(), "exit:0");
        ASSERT_GE(r.log.size(), 3u);
        const LogLine& cursor = r.log[r.log.size() - 2];
        EXPECT_EQ(cursor.event, "cursor");
        EXPECT_EQ(cursor.arg(0), 7);
        EXPECT_EQ(cursor.arg(1), 8);
        EXPECT_EQ(getCurrentDirectory(0), std::string(c.start[0] ? c.start : "C:\\"));
    }
}

TEST(CommandLine, ChosenNameKeepsA79CharacterPath) {
    Fixture f;
    std::string deep = "ART";
    for (int i = 0; i < 6; ++i) deep += "/DIRNAME" + std::to_string(i);
    deep += "/ABCDEF";
    f.tree.file(deep + "/PICTURE.ANS", "FAR AWAY\r\n");
    std::string dos = "C:\\" + deep + "\\PICTURE.ANS";
    for (char& ch : dos) if (ch == '/') ch = '\\';
    ASSERT_EQ(dos.size(), 79u);
    RunResult r = f.run({dos}, "ESC");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(chosenName, dos);
    EXPECT_EQ(r.screen(1, "txt").rfind("FAR AWAY", 0), 0u);
}

TEST(CommandLine, APathLongerThan79CharactersIsNotFoundNeverCut) {
    // 81 characters; cut to 79 they would name PICTURE.A beside it, another file.
    Fixture f;
    std::string deep = "ART";
    for (int i = 0; i < 6; ++i) deep += "/DIRNAME" + std::to_string(i);
    deep += "/ABCDEFGH";
    f.tree.file(deep + "/PICTURE.ANS", "FAR AWAY\r\n");
    f.tree.file(deep + "/PICTURE.A", "DECOY\r\n");
    std::string dos = "C:\\" + deep + "\\PICTURE.ANS";
    for (char& ch : dos) if (ch == '/') ch = '\\';
    ASSERT_EQ(dos.size(), 81u);
    for (const std::string& parameter : {dos, dos.substr(0, dos.size() - 3) + "A*"}) {
        SCOPED_TRACE(parameter);
        RunResult r = f.run({parameter}, "");
        // Not the single-file case: the browse case with the name as the mask, as for a file that
        // is not there.
        EXPECT_EQ(r.status, kReturned);
        EXPECT_TRUE(chosenName.empty()) << chosenName.view();
        EXPECT_EQ(r.outcome.screensWritten, 0u);
        EXPECT_EQ(maskAfter, parameter == dos ? "PICTURE.ANS" : "PICTURE.A*");
    }
}

// A mask's one match whose name, joined to the mask's directory, would pass the 79 characters of a
// DOS path: cut, it could name another file, so nothing is viewed and the mask is browsed.
TEST(CommandLine, MaskedMatchThatDoesNotFitIsNotViewed) {
    Fixture f;
    std::string deep = "ART";
    for (int i = 0; i < 6; ++i) deep += "/DIRNAME" + std::to_string(i);
    deep += "/ABCDEFG";
    f.tree.file(deep + "/PICTURE.ANS", "FAR AWAY\r\n");
    f.tree.file(deep + "/PICTURE.AN", "CUT NAME\r\n");  // what the cut name would open
    std::string dos = "C:\\" + deep + "\\P*.ANS";
    for (char& ch : dos) if (ch == '/') ch = '\\';
    ASSERT_EQ(dos.size() - 6 + 11, 80u);
    RunResult r = f.run({dos}, "ESC");
    EXPECT_EQ(r.status, kReturned) << "the command-line step viewed a file";
    EXPECT_EQ(maskAfter, "P*.ANS");
}

TEST(CommandLine, HostPathReachesTheProgramInDosForm) {
    // As the host hands it over: an absolute host path with long names, translated to its 8.3 form.
    Fixture f;
    f.tree.file("My Art Collection/a picture with a long name.ans", "\x1b[1;36mLONG NAMES\r\n");
    static std::string hostPath;
    static std::string dosForm;
    hostPath = f.tree.path("My Art Collection/a picture with a long name.ans");
    HeadlessSettings settings;
    std::string error;
    ASSERT_TRUE(parseKeyScript("ESC", settings.keys, error));
    settings.screensDir = f.scratch.path("screens");
    std::filesystem::create_directories(settings.screensDir);
    HeadlessOutcome outcome;
    std::vector<DriveMapping> drives = {{'C', f.tree.root()}};
    int status = runHeadlessSession(settings, [&] {
        resetVirtualPc({.drives = drives});
        dosForm = dosPathForHost(hostPath);
        setProgramParameters({dosForm});
    }, startAndApply, &outcome);
    EXPECT_EQ(status, 0);
    EXPECT_GT(dosForm.size(), 14u);
    EXPECT_EQ(dosForm.find(':'), std::string::npos) << "relative to the current directory: " << dosForm;
    EXPECT_NE(dosForm.find('~'), std::string::npos) << dosForm;
    EXPECT_EQ(chosenName, dosForm);
    EXPECT_EQ(readFile(settings.screensDir + "/0001.txt").rfind("LONG NAMES", 0), 0u);
}
