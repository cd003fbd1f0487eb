// The bundled gallery as the browser lists it: the subdirectory, the SAUCE titles, the picture
// without a record and the long host name shown by its 8.3 alias.
#include <gtest/gtest.h>

#include "app/virtual_pc.h"
#include "browser_support.h"

using namespace ansilink;
using namespace browsertest;

namespace {

TEST(Gallery, ListsWithTitlesAndAnAliasForTheLongName) {
    const fs::path gallery = fs::path(ANSILINK_SOURCE_DIR) / "gallery";
    ASSERT_TRUE(fs::is_directory(gallery));
    // Set up by hand because startAt accepts only a TempTree, and this drive is an existing host
    // directory.
    resetVirtualPc({.drives = {{'C', gallery.string()}}});
    startDirectory = "C:\\";
    fileMask = "*.*";
    lastDriveLetter = 'C';
    (void)ioResult();
    // An error code still pending here would send the build back to the start directory and apply
    // the mask to directories too, so it is read first.
    buildCatalog();
    std::vector<std::string> titles;
    std::string alias;
    for (int i = 0; i < catalog.entryCount; ++i) {
        CatalogEntry& e = catalog.entries[i];
        // The build lists files as PlainFile, and only this probe can turn one into SauceFile, so
        // it must run before the kind checks.
        probeSauce(e);
        std::string n(e.name.view());
        if (n.find('~') != std::string::npos) alias = n;
        if (e.kind == SauceFile) {
            std::string title(reinterpret_cast<const char*>(e.sauceRecord + 7), 35);
            // Drops the space padding: "Descent" ends at index 6, so 7 characters stay; an
            // all-space title gives npos + 1 = 0, an empty string.
            titles.push_back(n + "|" + title.substr(0, title.find_last_not_of(' ') + 1));
        }
        if (n == "TESTCARD.ANS") {
            EXPECT_EQ(e.kind, PlainFile);
        }
    }
    EXPECT_EQ(catalog.entries[0].name, "EXTRAS");
    EXPECT_EQ(catalog.entries[0].kind, Directory);
    ASSERT_FALSE(alias.empty()) << "satellite-uplink-diagram.ans should show by an 8.3 alias";
    // 8 name characters, the dot and 3 for the extension.
    EXPECT_LE(alias.size(), 12u);
    EXPECT_EQ(titles, (std::vector<std::string>{"DESCENT.ANS|Descent", alias + "|Satellite Uplink Diagram",
                                                "WELCOME.ANS|Welcome Aboard"}));
}

}  // namespace
