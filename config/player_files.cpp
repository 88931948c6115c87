// One run's player files: the settings and the changes made to them, the
// full-screen choice, the pads' mappings, the records and the screenshots,
// over the file helpers of config/.
#include "config/player_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "config/pad_mappings.h"
#include "config/paths.h"
#include "config/records.h"
#include "config/saved_file.h"
#include "config/screenshot.h"
#include "config/settings.h"
#include "shell/base/data_files.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"

namespace {

// Keeps one run's settings, full-screen choice and records in the shared `files`, which
// `startPlayerFiles` fills and `endPlayerFiles` switches off. Between the two, `noteScreenOpened`
// must be called before a full-screen change can be saved, `servicePlayerFiles` is polled, and
// `playerFilesAfterRace` merges new best laps into the record file. Each change is written by
// reading the file again first, so the copy in memory never simply overwrites what is on disk.
// Screenshots go to a thread that works on copies and does not touch `files`.
constexpr size_t SETTINGS_FILE_LIMIT = 64 * 1024;

// A small text file of the player's that the game rewrites line by line.
struct KeptFile {
    std::string path;
    bool writable = false;  // read, or not there yet
    std::string unreadable;  // why it could not be read at start-up
};

struct PlayerFiles {
    bool active = false;
    KeptFile settingsFile;
    KeptFile padsFile;
    Settings settings;
    std::vector<std::string> unsaved;  // keys changed in the game, not yet in the file
    bool fullScreenStart = true;
    bool screenOpened = false;
    // What the platform last reported, which can differ from settings.fullScreen when the command
    // line or environment chose the mode.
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

// Unset, empty and "0" mean off; anything else, even "no", means on.
bool envFlagSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void warn(const std::string& path, const SettingsWarning& warning) {
    std::fprintf(stderr, "%s\n", settingsWarningText(path, warning).c_str());
}

// The file's text at start-up ("" when it is not there yet); false when it
// cannot be read, which is then said, and the file is never written.
bool readKeptFile(KeptFile& file, std::string& text) {
    std::string error;
    const ReadOutcome read = readSmallFile(file.path, SETTINGS_FILE_LIMIT, text, error);
    if (read == ReadOutcome::FAILED) {
        warn(file.path, {0, "cannot read: " + error});
        file.unreadable = error;
        return false;
    }
    file.writable = true;
    return true;
}

void readSettings() {
    files.settingsFile.path = settingsFilePath();
    if (files.settingsFile.path.empty()) {
        std::fprintf(stderr, "ravolta: HOME is not set: no settings, records or screenshots are kept\n");
        return;
    }
    std::string text;
    if (!readKeptFile(files.settingsFile, text)) return;
    std::vector<SettingsWarning> warnings;
    files.settings = parseSettings(text, warnings);
    for (const SettingsWarning& warning : warnings) warn(files.settingsFile.path, warning);
}

// The models the player mapped, handed to the platform before any pad is
// looked at, so that a pad it does not know is usable from the start.
void readPadMappings() {
    files.padsFile.path = padMappingsFilePath();
    std::string text;
    if (files.padsFile.path.empty() || !readKeptFile(files.padsFile, text)) return;
    std::vector<SettingsWarning> warnings;
    const std::vector<std::string> mappings = parsePadMappings(text, warnings);
    for (const SettingsWarning& warning : warnings) warn(files.padsFile.path, warning);
    for (const std::string& mapping : mappings)
        if (!platformSetPadMapping(mapping))
            warn(files.padsFile.path, {0, "the pad mapping '" + mapping.substr(0, 40) + "...' was refused"});
}

void applySettings() {
    platformSetDrivingKeys(files.settings.keys);
    platformSetScreenOptions(ScreenOptions{files.settings.windowScale, files.settings.classicShape});
    platformSetVolume(files.settings.volume, files.settings.mute);
    platformSetPadDeadZone(files.settings.padDeadZone);
}

// Rewrites a kept file from its text as it is on disk now, so that edits
// made meanwhile and every other line stay. "" when written, else why not.
std::string rewriteKeptFile(const KeptFile& file, const std::string& fresh,
                            const std::function<std::string(const std::string&)>& change) {
    if (file.path.empty()) return "HOME is not set";
    if (!file.writable) return "it could not be read (" + file.unreadable + ")";
    std::string text, error;
    const ReadOutcome read = readSmallFile(file.path, SETTINGS_FILE_LIMIT, text, error);
    if (read == ReadOutcome::FAILED) {
        warn(file.path, {0, "not saved: " + error});
        return error;
    }
    if (read == ReadOutcome::MISSING) text = fresh;
    // A file kept elsewhere behind a link is replaced where it is, and the
    // link stays.
    std::string target = file.path;
    if (char* resolved = ::realpath(file.path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const std::string folder = parentFolder(target);
    if (!makeFolders(folder, 0700) || !replaceFile(target, change(text), error)) {
        if (error.empty()) error = std::strerror(errno);
        warn(file.path, {0, "not saved: " + error});
        return error;
    }
    return "";
}

// Writes every setting changed in the game and not yet in the file.
std::string saveChangedSettings() {
    if (!files.active || files.unsaved.empty()) return "";
    const std::string problem = rewriteKeptFile(
        files.settingsFile, "# Ravolta's settings: see the manual page ravolta(6).\n", [](std::string text) {
            for (const std::string& key : files.unsaved)
                text = withSetting(text, key, settingValueText(files.settings, key));
            return text;
        });
    if (problem.empty()) files.unsaved.clear();
    return problem;
}

void noteUnsaved(const std::string& key) {
    for (const std::string& k : files.unsaved)
        if (k == key) return;
    files.unsaved.push_back(key);
}

void rememberFullScreen() {
    if (!files.active || !files.screenOpened) return;
    const bool now = platformFullScreen();
    if (now == files.lastFullScreen) return;
    files.lastFullScreen = now;
    if (now == files.settings.fullScreen) return;
    files.settings.fullScreen = now;
    noteUnsaved("fullscreen");
    saveChangedSettings();
}

// Times are compared by their bytes, so equality is exact and even a NaN equals an identical NaN.
// The save after a race is skipped only when every time and name is unchanged.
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
    // Assigning to a std::thread that is still joinable ends the program, so the previous shot
    // must be finished first. A second request in quick succession therefore waits here.
    finishScreenshot();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Image* page = shownPage();
    // Rows are copied with their full pitch, padding included, so the same pitch still describes
    // the copy.
    std::vector<uint8_t> pixels(page->pixels, page->pixels + static_cast<size_t>(page->pitch) * page->height);
    // Everything is captured by value, since the page and `files` may change while the thread
    // runs. It is mutable so that copy.data() gives a writable pointer.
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
    readPadMappings();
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

DrivingKeys playerDrivingKeys(int player) { return files.settings.keys[player == 2 ? 1 : 0]; }

Settings playerSettings() { return files.settings; }

std::string playerSettingsPath() { return files.active ? files.settingsFile.path : std::string(); }

std::string changePlayerSettings(const Settings& changed) {
    bool controls = false;
    for (int i = 0; i < SETTING_KEY_COUNT; ++i) {
        const std::string key = SETTING_KEYS[i];
        if (settingValueText(changed, key) == settingValueText(files.settings, key)) continue;
        if (key.rfind("player", 0) == 0)
            controls = true;
        else
            noteUnsaved(key);
    }
    // The controls are written together: a line the file had for one of them
    // that gave way to a clash must not come back with the next start.
    for (int p = 0; controls && p < 2; ++p)
        for (int c = 0; c < 4; ++c) noteUnsaved(controlSettingKey(p, c));
    const bool fullScreenChanged = changed.fullScreen != files.settings.fullScreen;
    files.settings = changed;
    applySettings();
    if (fullScreenChanged) {
        platformSetFullScreen(changed.fullScreen);
        files.lastFullScreen = platformFullScreen();
    }
    return saveChangedSettings();
}

std::string savePlayerPadMapping(const std::string& mapping) {
    if (!files.active) return "";
    return rewriteKeptFile(files.padsFile, "# Ravolta's pads: one mapping a line, in SDL's own format.\n",
                           [&](const std::string& text) { return withPadMapping(text, mapping); });
}

std::string forgetPlayerPadMapping(const std::string& guid) {
    if (!files.active) return "";
    return rewriteKeptFile(files.padsFile, "", [&](const std::string& text) { return withoutPadMapping(text, guid); });
}

RecordTable playerRecords() { return files.active && files.useRecordFile ? files.savedRecords : RecordTable{}; }

std::string playerOnlineServer() { return files.settings.onlineServer; }

std::string onlineServerInUse() {
    const std::string own = platformOnlineServer();
    return own.empty() ? playerOnlineServer() : own;
}

std::string playerBoardServer() { return files.active ? files.settings.boardServer : std::string(); }

std::string playerGhostFolder() {
    return files.active && files.useRecordFile ? dataFolderPath() : std::string();
}

bool startInFullScreen() { return !files.active || files.fullScreenStart; }

void noteScreenOpened() {
    if (!files.active) return;
    files.screenOpened = true;
    // Takes the mode the window really opened in as the starting point for `rememberFullScreen`.
    files.lastFullScreen = platformFullScreen();
}

void servicePlayerFiles(bool racing) {
    // The request is queried before `active` is tested, so the query is made even without player
    // files.
    if (takeScreenshotRequest() && files.active) takeScreenshot();
    // Held back during a race to keep file writes out of it; `playerFilesAfterRace` catches up.
    if (!racing) rememberFullScreen();
}

void playerFilesAfterRace(RecordTable& records) {
    if (!files.active) return;
    rememberFullScreen();
    if (!files.useRecordFile) return;
    // A copy, because `saveRecordFile` writes the merged table into its argument. If saving fails,
    // `records` and savedRecords stay as they were and the next race tries again.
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
    files = PlayerFiles{};
}
