// One run's player files: the settings, the full-screen choice, the records
// and the screenshots, over the file helpers of config/.
#include "config/player_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "config/records.h"
#include "config/saved_file.h"
#include "config/screenshot.h"
#include "config/settings.h"
#include "shell/base/data_files.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"

namespace {

constexpr size_t SETTINGS_FILE_LIMIT = 64 * 1024;

struct PlayerFiles {
    bool active = false;
    std::string settingsPath;
    bool settingsWritable = false;  // read, or not there yet
    Settings settings;
    bool fullScreenStart = true;
    bool screenOpened = false;
    bool lastFullScreen = true;
    bool useRecordFile = false;
    std::string recordsPath;
    RecordTable savedRecords;  // as last read or saved
    std::string screenshotFolder;
};
PlayerFiles files;
// Encoding a PNG takes about as long as a frame: a shot is written beside the
// game, from a copy of the page, so that the race does not stutter.
std::thread screenshotWriter;

bool envFlagSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void readSettings() {
    files.settingsPath = settingsFilePath();
    if (files.settingsPath.empty()) {
        std::fprintf(stderr, "ravolta: HOME is not set: no settings, records or screenshots are kept\n");
        return;
    }
    std::string text, error;
    const ReadOutcome read = readSmallFile(files.settingsPath, SETTINGS_FILE_LIMIT, text, error);
    if (read == ReadOutcome::FAILED) {
        std::fprintf(stderr, "%s\n", settingsWarningText(files.settingsPath, {0, "cannot read: " + error}).c_str());
        return;
    }
    files.settingsWritable = true;
    std::vector<SettingsWarning> warnings;
    files.settings = parseSettings(text, warnings);
    for (const SettingsWarning& warning : warnings)
        std::fprintf(stderr, "%s\n", settingsWarningText(files.settingsPath, warning).c_str());
}

void applySettings() {
    platformSetDrivingKeys(files.settings.keys);
    platformSetScreenOptions(ScreenOptions{files.settings.windowScale, files.settings.classicShape});
    platformSetVolume(files.settings.volume, files.settings.mute);
}

// Writes one changed value into the file as it is on disk now, so that edits
// made meanwhile and every other line stay.
void saveSetting(const char* key, const char* value) {
    if (!files.settingsWritable) return;
    std::string text, error;
    const ReadOutcome read = readSmallFile(files.settingsPath, SETTINGS_FILE_LIMIT, text, error);
    if (read == ReadOutcome::FAILED) {
        std::fprintf(stderr, "%s\n", settingsWarningText(files.settingsPath, {0, "not saved: " + error}).c_str());
        return;
    }
    if (read == ReadOutcome::MISSING) text = "# Ravolta's settings: see the manual page ravolta(6).\n";
    // A settings file kept elsewhere behind a link is replaced where it is,
    // and the link stays.
    std::string target = files.settingsPath;
    if (char* resolved = ::realpath(files.settingsPath.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const std::string folder = parentFolder(target);
    if (!makeFolders(folder, 0700) || !replaceFile(target, withSetting(text, key, value), error)) {
        if (error.empty()) error = std::strerror(errno);
        std::fprintf(stderr, "%s\n", settingsWarningText(files.settingsPath, {0, "not saved: " + error}).c_str());
    }
}

void rememberFullScreen() {
    if (!files.active || !files.screenOpened) return;
    const bool now = platformFullScreen();
    if (now == files.lastFullScreen) return;
    files.lastFullScreen = now;
    if (now == files.settings.fullScreen) return;
    files.settings.fullScreen = now;
    saveSetting("fullscreen", now ? "yes" : "no");
}

bool sameRecords(const RecordTable& a, const RecordTable& b) {
    for (int i = 0; i < CIRCUIT_COUNT; ++i)
        if (std::memcmp(&a.times[i], &b.times[i], sizeof(float)) != 0 || a.names[i] != b.names[i])
            return false;
    return true;
}

void finishScreenshot() {
    if (screenshotWriter.joinable()) screenshotWriter.join();
}

void takeScreenshot() {
    finishScreenshot();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Image* page = shownPage();
    std::vector<uint8_t> pixels(page->pixels, page->pixels + static_cast<size_t>(page->pitch) * page->height);
    screenshotWriter = std::thread([copy = std::move(pixels), width = page->width, height = page->height,
                                    pitch = page->pitch, folder = files.screenshotFolder, local]() mutable {
        const Image image{width, height, 4, pitch, copy.data()};
        std::string error;
        const std::string path = saveScreenshot(&image, folder, local, error);
        if (path.empty())
            std::fprintf(stderr, "ravolta: screenshot not saved: %s\n", error.c_str());
        else
            std::printf("ravolta: screenshot saved as %s\n", path.c_str());
        std::fflush(stdout);
    });
}

}  // namespace

void startPlayerFiles(const CommandLine& options) {
    files = PlayerFiles{};
    files.active = true;
    if (!options.dataDir.empty()) setDataFolderOption(options.dataDir);
    readSettings();
    applySettings();
    if (options.screen != ScreenChoice::SETTINGS)
        files.fullScreenStart = options.screen == ScreenChoice::FULL_SCREEN;
    else
        files.fullScreenStart = !envFlagSet("RAVOLTA_WINDOWED") && files.settings.fullScreen;
    files.screenshotFolder = screenshotFolderPath();
    files.recordsPath = recordsFilePath();
    files.useRecordFile = !options.noRecords && !files.recordsPath.empty();
    if (files.useRecordFile) {
        loadRecordFile(files.recordsPath, files.savedRecords);
        files.savedRecords = withoutNonRecords(files.savedRecords);
    }
}

DrivingKeys playerDrivingKeys(int player) {
    const int i = player == 2 ? 1 : 0;
    return files.active ? files.settings.keys[i] : DEFAULT_DRIVING_KEYS[i];
}

RecordTable playerRecords() { return files.active && files.useRecordFile ? files.savedRecords : RecordTable{}; }

std::string playerOnlineServer() { return files.active ? files.settings.onlineServer : std::string(); }

std::string playerBoardServer() { return files.active ? files.settings.boardServer : std::string(); }

std::string playerGhostFolder() {
    return files.active && files.useRecordFile ? dataFolderPath() : std::string();
}

bool startInFullScreen() { return !files.active || files.fullScreenStart; }

void noteScreenOpened() {
    if (!files.active) return;
    files.screenOpened = true;
    files.lastFullScreen = platformFullScreen();
}

void servicePlayerFiles(bool racing) {
    if (takeScreenshotRequest() && files.active) takeScreenshot();
    if (!racing) rememberFullScreen();
}

void playerFilesAfterRace(RecordTable& records) {
    if (!files.active) return;
    rememberFullScreen();
    if (!files.useRecordFile) return;
    RecordTable now = records;
    if (sameRecords(now, files.savedRecords)) return;
    if (saveRecordFile(files.recordsPath, now)) {
        files.savedRecords = withoutNonRecords(now);
        records = files.savedRecords;
    }
}

void endPlayerFiles() {
    finishScreenshot();
    rememberFullScreen();
    files.active = false;
}
