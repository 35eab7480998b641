// Which filters the GIMP plug-in offers, natively: the folders from the
// environment and gimprc, the entries of the stand-ins' files (two filters
// in one, both builds of one), and the image types a property list allows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gimp/Filters.h"
#include "tests/common/TrustedScratch.h"

using namespace matteforger;
using namespace matteforger::gimpfront;

namespace {

namespace fs = std::filesystem;

// A scratch folder of trusted folders, each holding copies of stand-ins.
class Folders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders; remove_all below clears what an earlier process with the same id may have left.
        base_ = testing_support::TrustedScratchBase() / ("mf-gimp-filters-test-" + std::to_string(getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_);
        // Set explicitly because create_directories follows the umask: under 002 the folder would
        // be writable by its group.
        chmod(base_.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(base_); }

    // A folder `name` with each (source, name) copied in.
    FilterFolder Folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                        mode_t mode = 0755)
    {
        // The mode is set after the copying and by chmod, since a folder created under the usual
        // umask of 022 could not get the 0777 that one test asks for. The text returned as the
        // folder's source, "the test", is what the notices quote.
        const fs::path folder = base_ / name;
        fs::create_directories(folder);
        for (const auto& [source, file] : files) fs::copy_file(source, folder / file);
        chmod(folder.c_str(), mode);
        return {folder, "the test"};
    }

    fs::path base_;
};

TEST_F(Folders, OfBothBuildsOfAFilterThe64BitOneIsOfferedInEitherOrder)
{
    // Both copies have the same file name, so only the build and the folder tell them apart.
    const FilterFolder first32 = Folder("a", {{MF_STAND_IN32, "testfilter.8bf"}}),
                       then64 = Folder("b", {{MF_STAND_IN64, "testfilter.8bf"}});
    // Running both orders shows that the choice goes by the build and not by which folder is
    // searched first.
    for (const std::vector<FilterFolder>& order : {std::vector{first32, then64}, std::vector{then64, first32}}) {
        std::vector<std::string> notices;
        const std::vector<OtherFilter> found = OtherFilters(order, &notices);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].file, (then64.path / "testfilter.8bf").string());
        EXPECT_EQ(found[0].machine, PeMachine::x64);
        EXPECT_EQ(found[0].procedure, "plug-in-matteforger-8bf-testfilter");
        // Whichever folder comes first, there is one notice, and it names the 32-bit file as the
        // one left out.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (first32.path / "testfilter.8bf").string() +
                                  " is not offered: it is the 32-bit build of the filter \"Test Filter\", whose "
                                  "64-bit build " +
                                  (then64.path / "testfilter.8bf").string() + " is offered");
    }
    // Two copies of one build are two entries (under names of their own), as before.
    const FilterFolder again = Folder("c", {{MF_STAND_IN64, "copy.8bf"}});
    EXPECT_EQ(OtherFilters({then64, again}).size(), 2u);
}

TEST_F(Folders, EachFilterOfAFileIsAnEntryWithItsEntryPointAndImageTypes)
{
    // The space and the capitals in the file name are on purpose: they must come out as
    // "two-filters" in the procedure names. As the file holds two filters, each name also ends in
    // the filter's own, unlike the single test filter above.
    const FilterFolder folder = Folder("pair", {{MF_TWO_FILTERS64, "Two Filters.8bf"}});
    std::vector<std::string> notices;
    const std::vector<OtherFilter> found = OtherFilters({folder}, &notices);
    // The streamed notices.front() is evaluated only when the expectation fails, that is, when
    // there is a notice to show.
    EXPECT_TRUE(notices.empty()) << notices.front();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].procedure, "plug-in-matteforger-8bf-two-filters-pair-invert");
    EXPECT_EQ(found[0].entryPoint, "InvertMain");
    EXPECT_EQ(found[0].imageTypes, "RGB*, GRAY*");
    EXPECT_EQ(found[1].procedure, "plug-in-matteforger-8bf-two-filters-pair-darken");
    EXPECT_EQ(found[1].entryPoint, "DarkenMain");
    EXPECT_EQ(found[1].imageTypes, "RGB*");
    EXPECT_EQ(found[1].credits.author, "Stand-in Makers");
    // The About name is the filter's own with "about-" put in after "plug-in-matteforger-".
    EXPECT_EQ(AboutProcedureFor(found[1].procedure), "plug-in-matteforger-about-8bf-two-filters-pair-darken");
    EXPECT_EQ(AboutText(found[1]), "Pair Darken\n" + (folder.path / "Two Filters.8bf").string() +
                                       "\nStand-in Makers\nCopyright (C) 2026 Stand-in Makers");
    // The run's check: what the image types cannot say.
    EXPECT_EQ(LayerRefusal(found[1].kinds, LayerKind(false, true, false, false, 10, 10)), "");
    // This call differs from the one before only in LayerKind's third argument, which makes the
    // layer 16-bit. "RGB*" says nothing of depth, so GIMP offers the entry for such a layer and
    // the refusal has to come at the run.
    EXPECT_EQ(LayerRefusal(found[1].kinds, LayerKind(false, true, true, false, 10, 10)),
              "cannot filter this layer: it is RGB 16-bit, and the plug-in's property list takes only RGB pictures");
}

TEST_F(Folders, RefusedAndMissingFoldersAreToldWithWhereTheyWereNamed)
{
    // The folder holds a filter that is offered elsewhere, so the mode 0777 alone is why nothing
    // is found in it.
    const FilterFolder open = Folder("open", {{MF_STAND_IN64, "testfilter.8bf"}}, 0777);
    // This folder is never created, and its source is worded as FilterFolders words it for gimprc.
    const FilterFolder missing = {base_ / "missing", "gimprc's matteforger-filters"};
    std::vector<std::string> notices;
    EXPECT_TRUE(OtherFilters({open, missing}, &notices).empty());
    ASSERT_EQ(notices.size(), 2u);
    // An rfind from position 0 that returns 0 means "starts with". The reason after the colon is
    // left open, so its wording can change without breaking this test.
    EXPECT_EQ(notices[0].rfind("the filter folder " + open.path.string() + " in the test is not used: ", 0), 0u)
        << notices[0];
    EXPECT_EQ(notices[1].rfind(
                  "the filter folder " + missing.path.string() + " in gimprc's matteforger-filters is not used: ", 0),
              0u)
        << notices[1];
}

TEST(FilterFolders, TheEnvironmentsFirstThenGimprcsEachFolderOnce)
{
    // The list has an empty entry, which is dropped, and "/a/", which counts as "/a" again. "/b"
    // comes back in gimprc's list and stays with the environment, which is read first, so four
    // folders remain.
    setenv("MATTEFORGER_FILTERS", "/a:/b::/a/", 1);
    const std::vector<FilterFolder> folders = FilterFolders("/c:/b:/d");
    std::vector<std::string> said;
    for (const FilterFolder& f : folders) said.push_back(f.path.string() + " from " + f.source);
    EXPECT_EQ(said, (std::vector<std::string>{"/a from MATTEFORGER_FILTERS", "/b from MATTEFORGER_FILTERS",
                                              "/c from gimprc's matteforger-filters",
                                              "/d from gimprc's matteforger-filters"}));
    // Without this the variable would stay set for the rest of the process, and the two checks
    // below would find its folders as well.
    unsetenv("MATTEFORGER_FILTERS");
    EXPECT_TRUE(FilterFolders("").empty());
    EXPECT_EQ(FilterFolders("/e").size(), 1u);
}

TEST(ImageTypes, FromWhatThePropertyListTakes)
{
    // A mode's flag is 0x8000 shifted right by the mode's number, gray being 1, RGB 3 and CMYK 4;
    // gray and RGB together are 0x4000 | 0x1000 = 0x5000. A condition that can be read decides
    // over the flags: the 16-bit row has no flag set and still gives "RGB*". One that cannot be
    // read leaves the decision to the flags.
    const struct {
        const char* label;
        bool haveModes;
        std::uint16_t modes;
        const char* enable;
        const char* types;
    } cases[] = {
        {"no list of modes: any", false, 0, "", "RGB*, GRAY*"},
        {"the flags: gray and RGB", true, 0x8000 >> 1 | 0x8000 >> 3, "", "RGB*, GRAY*"},
        {"the flags: gray only", true, 0x8000 >> 1, "", "GRAY*"},
        {"the flags: CMYK only", true, 0x8000 >> 4, "", ""},
        {"a condition over the flags", true, 0x8000 >> 1 | 0x8000 >> 3, "in (PSHOP_ImageMode, RGBMode)", "RGB*"},
        {"16-bit RGB only: the type cannot say the depth", true, 0, "PSHOP_ImageMode == RGB48Mode", "RGB*"},
        {"transparency wanted", false, 0, "PSHOP_HasTransparencyMask", "RGBA, GRAYA"},
        {"none wanted", false, 0, "!PSHOP_HasTransparencyMask && PSHOP_ImageMode == GrayScaleMode", "GRAY"},
        {"a condition we cannot read: the flags", true, 0x8000 >> 3, "PSHOP_Unknown == 1", "RGB*"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that no condition or flag carries over from the row before.
        FilterKinds kinds;
        kinds.haveModes = c.haveModes;
        kinds.modes = c.modes;
        kinds.enable = c.enable;
        EXPECT_EQ(ImageTypesFor(kinds), c.types) << c.label;
    }
}

TEST(ProcedureNames, FromTheFileAndTheFilterInLettersDigitsAndDashes)
{
    EXPECT_EQ(ProcedureFor("/x/Test Filter.8bf"), "plug-in-matteforger-8bf-test-filter");
    // The Ü is two bytes in UTF-8 and each becomes a dash; with the dash that joins file and
    // filter this makes three. The extension goes in capitals too.
    EXPECT_EQ(ProcedureFor("/x/Pair.8BF", "Über Blur 2"), "plug-in-matteforger-8bf-pair---ber-blur-2");
    EXPECT_EQ(AboutProcedureFor("plug-in-matteforger-8bf-pair"), "plug-in-matteforger-about-8bf-pair");
}

}  // namespace
