// Data file lookup: the working directory, the data folder, the executable's
// folder, nowhere; names that must not be looked up; the bitmap loader
// reading what the lookup found, and what it says of a picture it cannot load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "render/image_utils.h"
#include "shell/base/data_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A fresh folder tree per test with `cwd/` as the working directory, and
// RAVOLTA_DATA_DIR and the working directory put back afterwards.
class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd = fs::current_path();
        if (const char* value = std::getenv("RAVOLTA_DATA_DIR")) savedDataDir = value;
        root = fs::temp_directory_path() / ("ravolta_data_files_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "data");
        fs::current_path(root / "cwd");
        setenv("RAVOLTA_DATA_DIR", (root / "data").c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(savedCwd);
        if (savedDataDir) setenv("RAVOLTA_DATA_DIR", savedDataDir->c_str(), 1);
        else unsetenv("RAVOLTA_DATA_DIR");
        for (const fs::path& file : besideExecutable) fs::remove(file);
        fs::remove_all(root);
    }
    static void writeFile(const fs::path& path, const std::string& text = "x") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static fs::path executableFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }
    // A file of a name no one else uses, in the test program's own folder.
    std::string placeBesideExecutable(const std::string& stem) {
        const std::string name = stem + "_" + std::to_string(::getpid()) + ".bmp";
        besideExecutable.push_back(executableFolder() / name);
        writeFile(besideExecutable.back());
        return name;
    }

    fs::path root;
    fs::path savedCwd;
    std::optional<std::string> savedDataDir;
    std::vector<fs::path> besideExecutable;
};

TEST_F(DataFiles, FirstFolderThatHasTheFileWins) {
    const std::string name = placeBesideExecutable("lookup");
    const std::string inData = (root / "data" / name).string();
    const std::string beside = (executableFolder() / name).string();

    EXPECT_EQ(findDataFile(name), beside);  // only beside the executable
    writeFile(inData);
    EXPECT_EQ(findDataFile(name), inData);  // the data folder comes before it
    writeFile(root / "cwd" / name);
    EXPECT_EQ(findDataFile(name), name);    // the working directory before both

    EXPECT_EQ(findDataFile("nowhere_at_all.bmp"), "nowhere_at_all.bmp");
}

TEST_F(DataFiles, FoldersComeFromTheEnvironmentThenTheExecutable) {
    EXPECT_EQ(dataFolders(), (std::vector<std::string>{(root / "data").string(),
                                                       executableFolder().string()}));
    // Empty: no data folder at all, only the executable's.
    setenv("RAVOLTA_DATA_DIR", "", 1);
    EXPECT_EQ(dataFolders(), std::vector<std::string>{executableFolder().string()});
    writeFile(root / "data" / "only_in_data.bmp");
    EXPECT_EQ(findDataFile("only_in_data.bmp"), "only_in_data.bmp");
    // Unset: the folder the build installs the bitmaps into.
    unsetenv("RAVOLTA_DATA_DIR");
    const std::vector<std::string> folders = dataFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].front(), '/');
    EXPECT_TRUE(folders[0].ends_with("/ravolta")) << folders[0];
}

TEST_F(DataFiles, OnlyReadableRegularFilesCount) {
    fs::create_directories(root / "cwd" / "tile.bmp");  // a folder of that name
    fs::create_directories(root / "data" / "tile.bmp");
    const std::vector<std::string> folders = {(root / "data").string(), (root / "more/").string()};
    EXPECT_EQ(findDataFileIn("tile.bmp", folders), "tile.bmp");
    writeFile(root / "more" / "tile.bmp");
    EXPECT_EQ(findDataFileIn("tile.bmp", folders), (root / "more" / "tile.bmp").string());
    EXPECT_EQ(findDataFileIn("tile.bmp", {"", (root / "more").string()}),
              (root / "more" / "tile.bmp").string());
}

TEST_F(DataFiles, NamesWithAFolderPartAreNotLookedUp) {
    writeFile(root / "data" / "sub" / "car.bmp");
    writeFile(root / "secret.bmp");
    writeFile(root / "data" / "name\0tail"s.substr(0, 4));
    const std::vector<std::string> folders = {(root / "data").string()};
    for (const std::string& name :
         {"sub/car.bmp"s, "../secret.bmp"s, "./sub/car.bmp"s, ".."s, "."s, ""s, "name\0tail"s,
          (root / "secret.bmp").string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(findDataFileIn(name, folders), name);
    }
}

TEST_F(DataFiles, BitmapLoaderReadsTheFileTheLookupFound) {
    struct ImageDeleter {
        void operator()(Image* image) const { destroyImage(image); }
    };
    setenv("RAVOLTA_DATA_DIR", (fs::path(RAVOLTA_SOURCE_DIR) / "assets").c_str(), 1);
    int32_t width = 1, height = 1;
    std::unique_ptr<Image, ImageDeleter> car(loadBmpImage("ravolta_car.bmp", width, height));
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(width, 50);
    EXPECT_EQ(height, 20);

    // A damaged copy in the working directory is the one read (and refused),
    // its header fields coming back as the caller's sizes.
    std::string header(26, '\0');
    header[18] = 7;
    header[22] = 9;
    writeFile(root / "cwd" / "ravolta_car.bmp", header);
    width = height = 1;
    EXPECT_EQ(loadBmpImage("ravolta_car.bmp", width, height), nullptr);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 9);

    setenv("RAVOLTA_DATA_DIR", "", 1);
    fs::remove(root / "cwd" / "ravolta_car.bmp");
    width = height = 1;
    EXPECT_EQ(loadBmpImage("ravolta_car.bmp", width, height), nullptr);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
}

// What the player is told of a picture that does not load: one line per file
// and run (the car's picture is looked for at every race), naming the file,
// where it was looked for and what is wrong with it; nothing of a good one.
TEST_F(DataFiles, PicturesThatDoNotLoadAreSaidOncePerFile) {
    const std::string tag = std::to_string(::getpid());
    const std::string missing = "ravolta_missing_" + tag + ".bmp";
    const std::string folder = "ravolta_folder_" + tag + ".bmp";
    const std::string damaged = "ravolta_damaged_" + tag + ".bmp";
    fs::create_directories(root / "cwd" / folder);
    writeFile(root / "data" / damaged, std::string(40, 'x'));
    fs::copy_file(fs::path(RAVOLTA_SOURCE_DIR) / "assets" / "ravolta_car.bmp",
                  root / "data" / "ravolta_car.bmp");
    const std::string places =
        "(looked in " + (root / "cwd").string() + ", " + (root / "data").string() + ", " +
        executableFolder().string() + "); the game goes on without it\n";

    setSayMissingBitmaps(true);
    ::testing::internal::CaptureStderr();
    for (int race = 0; race < 2; ++race)
        for (const std::string& name : {missing, folder, damaged, "ravolta_car.bmp"s}) {
            int32_t width = 1, height = 1;
            destroyImage(loadBmpImage(name, width, height));
        }
    const std::string said = ::testing::internal::GetCapturedStderr();
    setSayMissingBitmaps(false);

    EXPECT_EQ(said, "ravolta: picture " + missing + " not found " + places +
                        "ravolta: picture " + folder + " cannot be read: " +
                        (root / "cwd" / folder).string() + ": it is a folder " + places +
                        "ravolta: picture " + (root / "data" / damaged).string() +
                        " is not a bitmap the game can read " + places);
}

}  // namespace
