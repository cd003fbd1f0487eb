// Start-up and shutdown: the last-drive probe over a fake drive table, what startUp records and
// clears, and what restoreStartState gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "app/virtual_pc.h"
#include "app/test_support.h"
#include "platform/machine.h"

using namespace ansilink;
using testing_support::TempTree;

namespace {

// Drive sizes by drive number (1 = A); drives not listed do not exist.
std::int32_t fakeSizes[32];
// Ordered, so the last element is the highest drive number asked for; it is emptied for each probe
// case.
std::set<int> probed;

// Records the number before the bounds check, so a query past the table still shows up in the set
// while being answered as a missing drive.
std::int32_t fakeDiskSize(std::uint8_t drive) {
    probed.insert(drive);
    return drive < 32 ? fakeSizes[drive] : -1;
}

struct ProbeCase {
    const char* name;
    const char* present;   // letters whose drive reports a positive size
    const char* empty;     // letters whose drive reports size 0
    char expected;
};

}  // namespace

TEST(LastDriveProbe, StopsAtTheFirstMissingDriveFromC) {
    const ProbeCase cases[] = {
        {"C D E, F missing, G present", "CDEG", "", 'E'},
        {"no drive C", "DEF", "", 'B'},
        {"A and B only", "AB", "", 'B'},
        {"C to Z all present", "CDEFGHIJKLMNOPQRSTUVWXYZ", "", 'Z'},
        {"C D, E of size 0", "CDF", "E", 'D'},
        {"C only", "C", "", 'C'},
    };
    // Each case rebuilds the whole table from -1, so no drive carries over from the case before.
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetVirtualPc({});
        std::fill(std::begin(fakeSizes), std::end(fakeSizes), -1);
        // Capital letters map to drive numbers by subtracting 64: 'C' is 67, so it fills entry 3.
        for (const char* p = c.present; *p; ++p) fakeSizes[*p - 64] = 1 << 30;
        for (const char* p = c.empty; *p; ++p) fakeSizes[*p - 64] = 0;
        probed.clear();
        setDiskSizeHook(fakeDiskSize);
        EXPECT_EQ(findLastDrive(), c.expected);
        // The EXPECT checks don't leave the test on failure, so the hook is removed even when the
        // line above fails.
        setDiskSizeHook(nullptr);
        EXPECT_EQ(probed.count(1), 0u) << "drive A probed";
        EXPECT_EQ(probed.count(2), 0u) << "drive B probed";
        // Z is drive 26, so with C to Z all present the search may ask for one number beyond it
        // and no more.
        EXPECT_LE(*probed.rbegin(), 27);
    }
}

// Sizes 5, 0, -2 and the default -1 cover both sides of the limit: only the 5 of drive C counts as
// existing.
TEST(LastDriveProbe, DriveExistsTakesEitherCaseAndNeedsAPositiveSize) {
    resetVirtualPc({});
    std::fill(std::begin(fakeSizes), std::end(fakeSizes), -1);
    fakeSizes[3] = 5;
    fakeSizes[4] = 0;
    fakeSizes[5] = -2;
    setDiskSizeHook(fakeDiskSize);
    EXPECT_TRUE(driveExists('C'));
    EXPECT_TRUE(driveExists('c'));
    EXPECT_FALSE(driveExists('D'));
    EXPECT_FALSE(driveExists('e'));
    EXPECT_FALSE(driveExists('F'));
    setDiskSizeHook(nullptr);
}

class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.dir("ART/PACKS");
        other.dir("MUSIC");
        resetVirtualPc({.drives = {{'C', tree.root()}, {'D', other.root()}}});
        changeDirectory("C:\\ART");
        // A fatal failure here keeps the test body from running with the wrong start directory.
        ASSERT_EQ(ioResult(), 0);
    }
    TempTree tree, other;
};

TEST_F(StartUp, RecordsTheStartAndClearsTheWholePage) {
    initConsole();
    // Filled with a nonzero byte first, so that any byte startUp leaves alone fails the loop
    // below.
    std::memset(textPage.bytes, 0x5A, sizeof textPage.bytes);
    startUp();
    EXPECT_EQ(startDirectory, "C:\\ART");
    EXPECT_EQ(fileMask, "*.*");
    EXPECT_EQ(savedVideoMode, 3);
    EXPECT_EQ(lastDriveLetter, 'D');
    // ASSERT stops at the first byte left over instead of reporting a failure for each one.
    for (std::uint32_t i = 0; i < kTextPageBytes; ++i) ASSERT_EQ(textPage.bytes[i], 0) << "byte " << i;
    Frame frame;
    machine::snapshotFrame(frame);
    EXPECT_FALSE(frame.cursorVisible);
}

TEST_F(StartUp, RestoreGivesBackModeDirectoryDriveAndCursor) {
    initConsole();
    startUp();
    setVideoMode(0x13);
    changeDirectory("D:\\MUSIC");
    changeDirectory("C:\\ART\\PACKS");  // drive C's own directory moves too
    // Leaves D current while C stands in PACKS, so getting C:\ART back takes both a drive change
    // and a directory change.
    changeDirectory("D:");
    ASSERT_EQ(ioResult(), 0);
    restoreStartState();
    EXPECT_EQ(getVideoMode(), 3);
    EXPECT_EQ(getCurrentDirectory(0), "C:\\ART");
    EXPECT_EQ(ioResult(), 0);
    Frame frame;
    machine::snapshotFrame(frame);
    EXPECT_TRUE(frame.cursorVisible);
}
