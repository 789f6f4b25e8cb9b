/*
 * Tests ProfileFile, which reads and writes INI-style sections and keys. Lookups ignore case and
 * take the first matching section and key. A missing, malformed or out-of-range value gives the
 * caller's default. A write replaces a key's line in place, or appends the key to its section, or
 * appends a new section at the end. Other lines and their line ends stay as they were, and a new
 * file gets CRLF ends. A failed save raises EMMError with the path and leaves the old file whole
 * with no stray temporary file. A save through a symlink keeps the link and the target's
 * permissions.
 */
#include "ProfileFile.h"

#include "FileFaults.h"
#include "MMUtils.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

namespace vantrel {
namespace {

// Each test gets a randomly named file in the temp directory, which is deleted when the test ends.
class ProfileFileTest : public ::testing::Test {
protected:
    ProfileFileTest()
        : path_(std::filesystem::temp_directory_path() /
                ("vantrel-profile-" + std::to_string(std::random_device()()) + ".ini")) {}
    ~ProfileFileTest() override { std::filesystem::remove(path_); }

    // Binary mode keeps the \r\n in the test strings exactly as written.
    void write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path path_;
    // Declared after path_ because members are initialised in declaration order and this one reads
    // path_.
    ProfileFile file_{path_.string()};
};

TEST_F(ProfileFileTest, ReadsValuesIgnoringCaseAndFirstOccurrenceWins) {
    // [SETUP] repeats Setup in another case, so its Q=9 is shadowed by the first Q=7. Spaces
    // around " fAn = 25 " are trimmed, and quotes around a value are dropped.
    write("[Setup]\r\nQ=7\r\n fAn = 25 \r\n[SETUP]\r\nQ=9\r\n[Other]\r\nName=\"quoted\"\r\n");
    EXPECT_EQ(file_.ReadInteger("setup", "q", 6), 7);
    EXPECT_EQ(file_.ReadInteger("Setup", "FAN", 20), 25);
    EXPECT_EQ(file_.ReadString("other", "name", ""), "quoted");
    EXPECT_EQ(file_.ReadInteger("Setup", "fEnd", 20000), 20000) << "missing key";
    EXPECT_EQ(file_.ReadInteger("Nowhere", "Q", 6), 6) << "missing section";
}

TEST_F(ProfileFileTest, IntegersAreDecimalOrHexadecimalElseTheDefault) {
    // C, D and E are not whole integers and F overflows int32, so each gives the default 77. 0x1F
    // reads as 31, and $10 reads as hexadecimal 16.
    write("[S]\nA=-12\nB=0x1F\nC=1.5\nD=12abc\nE=\nF=99999999999\nG=$10\n");
    struct Case {
        const char* key;
        std::int32_t expected;
    } cases[] = {{"A", -12}, {"B", 31}, {"C", 77}, {"D", 77}, {"E", 77}, {"F", 77}, {"G", 16}};
    for (const Case& c : cases)
        EXPECT_EQ(file_.ReadInteger("S", c.key, 77), c.expected) << c.key;
}

TEST_F(ProfileFileTest, MissingFileReadsDefaultsAndIsCreatedByAWrite) {
    EXPECT_EQ(file_.ReadString("OpenDlg", "InitialDir", "c:\\"), "c:\\");
    file_.WriteString("OpenDlg", "InitialDir", "/home/music");
    file_.WriteInteger("Rock", "Fader1", -3);
    EXPECT_EQ(content(), "[OpenDlg]\r\nInitialDir=/home/music\r\n[Rock]\r\nFader1=-3\r\n");
}

TEST_F(ProfileFileTest, WritesReplaceInPlaceOrAppendToTheSectionKeepingOtherLines) {
    write("; settings\n[A]\nx=1\n\n[B]\ny=2\n");
    // The key takes the case given to the write, so x=1 becomes X=5. The new key z goes after
    // [A]'s last key, before the blank line that separates the sections.
    file_.WriteInteger("a", "X", 5);
    file_.WriteInteger("A", "z", 3);
    file_.WriteInteger("B", "y", 4);
    EXPECT_EQ(content(), "; settings\n[A]\nX=5\nz=3\n\n[B]\ny=4\n");
}

TEST_F(ProfileFileTest, UnwritableFileRaisesWithItsPath) {
    ProfileFile nowhere("/nonexistent-folder/Default.prj");
    try {
        nowhere.WriteInteger("Setup", "Q", 6);
        FAIL() << "wrote into a missing folder";
    } catch (const EMMError& error) {
        EXPECT_STREQ(error.what(), "Unable to write to /nonexistent-folder/Default.prj");
    }
}

// What a failed save must leave: the old file byte for byte and no temporary file beside it.
class FailedSaveTest : public ::testing::Test {
protected:
    // Each test gets its own folder holding only Equalizer.dat, so expectUntouched can count the
    // folder's entries to spot a leftover temporary file.
    FailedSaveTest()
        : folder_(std::filesystem::temp_directory_path() /
                  ("vantrel-profile-folder-" + std::to_string(std::random_device()()))) {
        std::filesystem::create_directories(folder_);
        std::ofstream(path(), std::ios::binary) << old_;
    }
    ~FailedSaveTest() override { std::filesystem::remove_all(folder_); }

    std::string path() const { return (folder_ / "Equalizer.dat").string(); }
    void expectUntouched() const {
        std::ifstream in(path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  old_);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                                std::filesystem::directory_iterator()),
                  1)
            << "a temporary file was left behind";
    }
    // Runs one write on a fresh ProfileFile, which must throw EMMError naming the path. A normal
    // return is recorded as a failure, but the test carries on to check the file.
    void expectUnableToWrite(const std::function<void(ProfileFile&)>& write) const {
        ProfileFile file(path());
        try {
            write(file);
            ADD_FAILURE() << "the write reported success";
        } catch (const EMMError& error) {
            EXPECT_EQ(error.what(), "Unable to write to " + path());
        }
    }

    std::filesystem::path folder_;
    const std::string old_ = "[OpenDlg]\r\nInitialDir=/music\r\n[Rock]\r\nFader1=3\r\n";
};

TEST_F(FailedSaveTest, AFullDiskKeepsTheOldFileWhole) {
    test::FileSizeLimit fullDisk(16);
    expectUnableToWrite([](ProfileFile& file) { file.WriteInteger("Rock", "Fader2", 5); });
    expectUntouched();
}

TEST_F(FailedSaveTest, AReadOnlyFolderKeepsTheOldFileWhole) {
    test::ReadOnlyFolder readOnly(folder_);
    test::ObeyFilePermissions asAUser;
    expectUnableToWrite([](ProfileFile& file) {
        file.WriteIntegers("Rock", {{"Fader1", 1}, {"Fader2", 2}});
    });
    expectUntouched();
}

TEST_F(FailedSaveTest, AnUnreadableFileIsNotReplacedByOneWithoutItsLines) {
    // With owner_write only, the file can't be read, so the save must fail rather than produce a
    // file holding only the new key.
    std::filesystem::permissions(path(), std::filesystem::perms::owner_write);
    test::ObeyFilePermissions asAUser;
    expectUnableToWrite([](ProfileFile& file) { file.WriteInteger("Rock", "Fader2", 5); });
    // Read permission is restored first, because expectUntouched has to read the file.
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
    expectUntouched();
}

TEST_F(ProfileFileTest, SeveralKeysInOneSaveLeaveWhatSingleWritesLeave) {
    write("[Rock]\r\nFader2=9\r\n\r\n[Pop]\r\nFader1=1\r\n");
    // ROCK matches [Rock], so Fader2 is replaced in place and Fader1 is added after it, before the
    // blank line. Jazz is absent, so it is appended with its keys in the given order.
    file_.WriteIntegers("ROCK", {{"Fader1", -3}, {"Fader2", 4}});
    file_.WriteIntegers("Jazz", {{"Fader1", 2}, {"Fader2", 0}});
    EXPECT_EQ(content(), "[Rock]\r\nFader2=4\r\nFader1=-3\r\n\r\n[Pop]\r\nFader1=1\r\n"
                         "[Jazz]\r\nFader1=2\r\nFader2=0\r\n");
}

TEST_F(ProfileFileTest, AWriteKeepsTheFilesPermissionsAndALinkStaysALink) {
    write("[A]\nx=1\n");
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write);
    const std::filesystem::path link = path_.string() + ".link";
    std::filesystem::create_symlink(path_, link);
    // The write goes through the link. Afterwards the link must still be a symlink, not a regular
    // file put in its place, and the target must hold the new value with its old permissions.
    ProfileFile(link.string()).WriteInteger("A", "x", 2);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::filesystem::remove(link);
    EXPECT_EQ(content(), "[A]\nx=2\n");
    EXPECT_EQ(std::filesystem::status(path_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace vantrel
