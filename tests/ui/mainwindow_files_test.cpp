// Where an installed console keeps its settings and finds its option banks: started from
// the installed program folder, or from an install unpacked under another root, in a
// current folder without banks.
#include "mainwindow_fixture.h"

#include "platform/FileLocations.h"
#include "ui/main/WindowSettings.h"

#include <cstdlib>
#include <optional>

namespace vx4::uitest {
namespace {

// Fixture that points the XDG config and data folders into the test folder and runs from a current
// folder with no banks, so the window has to find its banks and settings from where its program
// folder is.
class MainWindowFiles : public MainWindowTest {
protected:
    // Each variable's value from before SetUp, or nullopt when it was unset, so that TearDown can
    // put it back or remove it again.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv;

    void SetUp() override {
        MainWindowTest::SetUp();
        // The values are saved before they are overwritten, so that later tests in the same
        // process see the environment they started with.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            savedEnv.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // Started from a folder without banks, as a desktop launcher starts it.
        std::filesystem::create_directories(dir / "cwd");
        // This runs after the base SetUp has saved the old current folder, so the base TearDown
        // still returns to it.
        std::filesystem::current_path(dir / "cwd");
    }

    void TearDown() override {
        // The base TearDown destroys the window and deletes the test folder before the XDG
        // variables the window read are restored.
        MainWindowTest::TearDown();
        for (const auto& [name, value] : savedEnv) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    void MoveBanksTo(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        // The two demo banks that the base SetUp copied into dir are moved, not copied, so the
        // window can no longer find them in dir.
        for (const char* bank : {"constbank.xml", "calcbank.xml"}) std::filesystem::rename(dir / bank, folder / bank);
    }

    // Like the fixture's CreateForm, but it sets only the program folder and keeps the default
    // timing and connection, because no simulator is needed here.
    void CreateFormIn(const std::string& programDir) {
        MainWindowOptions options;
        options.programDir = programDir;
        form = std::make_unique<MainWindow>(options);
        form->FormActivate();
    }
};

TEST_F(MainWindowFiles, InstalledConsoleKeepsSettingsInTheXdgFolderAndReadsBanksFromTheDataFolder) {
    MoveBanksTo(dir / "data" / "vx4pult");
    CreateFormIn(InstalledProgramDir());
    // The streamed message runs only when the expectation fails, and then boxes is not empty, so
    // front() has an element.
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_TRUE(form->ConstBank().IsOpen());
    EXPECT_TRUE(form->CalcBank().IsOpen());
    // The settings file is expected under XDG_CONFIG_HOME, in a vx4pult folder of its own.
    const std::string ini = (dir / "config" / "vx4pult" / "vx4pult.ini").string();
    EXPECT_EQ(form->IniPath(), ini);
    form->resize(700, 500);
    form->close();
    // Closing writes the window's settings, so the width of 700 must be read back from the XDG
    // file and nothing may appear beside the installed program.
    EXPECT_EQ(ReadWindowSettings(ini).width, 700);
    EXPECT_FALSE(std::filesystem::exists(InstalledProgramDir() + "vx4pult.ini"));
}

TEST_F(MainWindowFiles, RelocatedInstallReadsBanksRelativeToItsProgramFolder) {
    // The banks sit in root/usr/share/vx4pult and the program folder is root/usr/bin, so they can
    // only be found relative to the program folder.
    MoveBanksTo(dir / "root" / "usr" / "share" / "vx4pult");
    std::filesystem::create_directories(dir / "root" / "usr" / "bin");
    CreateFormIn((dir / "root" / "usr" / "bin").string());
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    EXPECT_TRUE(form->ConstBank().IsOpen());
    EXPECT_TRUE(form->CalcBank().IsOpen());
    // Its program folder is writable: the settings stay beside it.
    EXPECT_EQ(form->IniPath(), (dir / "root" / "usr" / "bin" / "vx4pult.ini").string());
}

TEST_F(MainWindowFiles, MissingBanksAreReportedByName) {
    // When the real installed data folder holds the banks, the window would find them there and
    // report nothing.
    if (std::filesystem::exists(InstalledDataDir() + "calcbank.xml")) GTEST_SKIP() << "the package is installed";
    std::filesystem::create_directories(dir / "root" / "usr" / "bin");
    std::filesystem::remove(dir / "constbank.xml");
    std::filesystem::remove(dir / "calcbank.xml");
    CreateFormIn((dir / "root" / "usr" / "bin").string());
    // The calcbank box comes before the constbank box, and each box names its file.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].toStdString().find("calcbank.xml"), std::string::npos);
    EXPECT_NE(boxes[1].toStdString().find("constbank.xml"), std::string::npos);
}

} // namespace
} // namespace vx4::uitest
