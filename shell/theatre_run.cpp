// The replay theatre in the program: a recorded race set up as the game
// would show it and run in the frame loop with the theatre's controls, and
// the list screen of a folder's recordings that leads there from the menu.
#include "shell/theatre_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <tuple>

#include "config/paths.h"
#include "config/player_files.h"
#include "menu/list_screen.h"
#include "net/online_race.h"
#include "net/session.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "theatre/theatre.h"

namespace {

constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;
// The list screen's text: lines from column 2, choices from column 4, of 40.
constexpr size_t LINE_WIDTH = 39;
constexpr size_t ITEM_WIDTH = 37;
// Recordings a page of the list shows, with room left for "Older", "Newer"
// and "Back" among the screen's eleven rows of choices.
constexpr size_t RECORDINGS_PER_PAGE = 8;
constexpr char EXTENSION[] = ".ravrec";

FrameInput recordedInputAt(const void* context, size_t frame) {
    return frameInputOf(static_cast<const Recording*>(context)->frames[frame]);
}

// "race-YYYYMMDD-HHMMSS-N.ravrec", as the recorder names a race after its
// start; false for any other name.
bool stampOfName(const std::string& name, std::tm& when) {
    int y, mo, d, h, mi, s, n;
    char end[16] = {};
    if (std::sscanf(name.c_str(), "race-%4d%2d%2d-%2d%2d%2d-%d%15s", &y, &mo, &d, &h, &mi, &s, &n, end) != 8 ||
        std::string(end) != EXTENSION || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    when = std::tm{};
    when.tm_year = y - 1900;
    when.tm_mon = mo - 1;
    when.tm_mday = d;
    when.tm_hour = h;
    when.tm_min = mi;
    when.tm_sec = s;
    return true;
}

// When a file's race was run: its name says when it started; a file named
// otherwise goes by when it was last written.
std::tm whenRecorded(const std::string& path, const std::string& name) {
    std::tm when{};
    if (stampOfName(name, when)) return when;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) localtime_r(&info.st_mtime, &when);
    return when;
}

bool laterFirst(const ListedRecording& a, const ListedRecording& b) {
    std::tm ta = a.summary.when, tb = b.summary.when;
    const auto key = [](const std::tm& t) {
        return std::make_tuple(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    };
    if (key(ta) != key(tb)) return key(ta) > key(tb);
    return a.summary.fileName > b.summary.fileName;
}

// A home folder written as "~", so that the folder fits the line.
std::string shortFolder(const std::string& folder) {
    const char* home = std::getenv("HOME");
    const std::string h = home != nullptr ? home : "";
    if (!h.empty() && h != "/" && folder.compare(0, h.size(), h) == 0 &&
        (folder.size() == h.size() || folder[h.size()] == '/'))
        return "~" + folder.substr(h.size());
    return folder;
}

// ---- the list screen ----

enum class ItemKind { RECORDING, NEWER, OLDER, BACK };

struct TheatreList {
    RunState* run = nullptr;
    std::string folder;
    std::vector<ListedRecording> recordings;
    size_t page = 0;  // first recording shown
    std::vector<ItemKind> kinds;
    int shownFocus = -1;  // the choice the lines were written for
};

ListedRecording& recordingAt(TheatreList& list, int item) {
    ListedRecording& listed = list.recordings[list.page + static_cast<size_t>(item)];
    if (!listed.read) {
        const std::tm when = listed.summary.when;
        listed.summary = summarizeRecordingFile(listed.path);
        listed.summary.when = when;
        listed.read = true;
    }
    return listed;
}

void writeLines(TheatreList& list, ListScreen& screen) {
    screen.lines.clear();
    if (list.folder.empty()) {
        screen.lines.push_back("No folder for recordings is known.");
        return;
    }
    const std::string folder = shortFolder(list.folder);
    screen.lines.push_back(folder.size() <= LINE_WIDTH ? folder : ".." + folder.substr(folder.size() - LINE_WIDTH + 2));
    if (list.recordings.empty()) {
        screen.lines.push_back("");
        screen.lines.push_back("No recordings here yet: races are");
        screen.lines.push_back("recorded with ravolta --record FOLDER.");
        return;
    }
    const int focus = screen.focus;
    if (focus < 0 || focus >= static_cast<int>(list.kinds.size()) || list.kinds[focus] != ItemKind::RECORDING) {
        screen.lines.push_back(std::to_string(list.recordings.size()) +
                               (list.recordings.size() == 1 ? " recording" : " recordings") + ", the newest first");
        return;
    }
    screen.lines.push_back("");
    for (const std::string& line : summaryDetails(recordingAt(list, focus).summary, LINE_WIDTH))
        screen.lines.push_back(line);
}

void buildScreen(TheatreList& list, ListScreen& screen) {
    screen.items.clear();
    list.kinds.clear();
    const size_t end = std::min(list.recordings.size(), list.page + RECORDINGS_PER_PAGE);
    for (size_t i = list.page; i < end; ++i) {
        screen.items.push_back(summaryItem(recordingAt(list, static_cast<int>(i - list.page)).summary, ITEM_WIDTH));
        list.kinds.push_back(ItemKind::RECORDING);
    }
    if (list.page > 0) {
        screen.items.push_back("Newer recordings");
        list.kinds.push_back(ItemKind::NEWER);
    }
    if (end < list.recordings.size()) {
        screen.items.push_back("Older recordings");
        list.kinds.push_back(ItemKind::OLDER);
    }
    screen.items.push_back("Back to the list of screens");
    list.kinds.push_back(ItemKind::BACK);
    if (screen.focus >= static_cast<int>(screen.items.size())) screen.focus = 0;
    writeLines(list, screen);
    list.shownFocus = screen.focus;
}

// While the list waits: the lines follow the choice in focus, and the
// connection and the player's files are kept going as the menu keeps them.
bool refreshList(void* context, ListScreen& screen) {
    TheatreList& list = *static_cast<TheatreList*>(context);
    servicePlayerFiles(false);
    serviceNetOutsideRace(list.run->net);
    bool changed = false;
    std::string line;
    if (takeNetStatusChange(list.run->net, line)) {
        screen.footer = line;
        changed = true;
    }
    if (screen.focus != list.shownFocus) {
        writeLines(list, screen);
        list.shownFocus = screen.focus;
        changed = true;
    }
    return changed;
}

}  // namespace

void swallowEscape() {
    while (isKeyHeld(SCAN_ESCAPE) && !quitRequested()) idleWait();
    while (!readTypedKey().empty()) {
    }
}

void clearPagesForTheatre() {
    // The pages as the menu leaves them: drawing on page 1, showing page 0,
    // page 1 black where the views never reach.
    setPages(1, 0);
    setColors(WHITE, BLACK);
    clearScreen();
}

LoopEnd playInTheatre(RunState& run, const Recording& recording, bool cut, const RaceOutput* output) {
    clearPagesForTheatre();
    RaceSession session;
    const Race& start = recording.start;
    setUpGivenRace(run, session, start, recording.names, ViewLayout{start.settings.playerCount != 1, 0},
                   &recording.skySeed, output == nullptr);
    auto theatre = std::make_unique<Theatre>();
    openTheatre(*theatre, start, ReplayFrames{&recording, recordedInputAt, recording.frames.size()}, cut,
                timerSeconds());
    InputSource source;
    source.kind = SourceKind::RECORDING;
    source.recording = &recording;
    source.theatre = theatre.get();
    const LoopEnd end = runRaceLoop(run, session, source, output);
    closeTheatre(*theatre);
    tearDownRace(run, session);
    return end;
}

std::string theatreFolderOf(const RunState& run) {
    return !run.recorder.folderPath.empty() ? run.recorder.folderPath : run.theatreFolder;
}

RaceSummary summarizeRecordingFile(const std::string& path) {
    RaceSummary summary;
    summary.fileName = std::filesystem::path(path).filename().string();
    summary.when = whenRecorded(path, summary.fileName);
    auto recording = std::make_unique<Recording>();
    std::string problem;
    const RecordingCheck check = loadRecording(path, *recording, problem);
    if (check == RecordingCheck::DAMAGED) {
        summary.damaged = true;
        summary.problem = problem;
        return summary;
    }
    summary.cut = check == RecordingCheck::CUT;
    summary.frames = recording->frames.size();
    summary.seconds = raceClockAfter(ReplayFrames{recording.get(), recordedInputAt, recording->frames.size()},
                                     recording->frames.size());
    summary.start = recording->start;
    summary.names = recording->names;
    summary.end = recording->start;
    for (const RecordedFrame& frame : recording->frames) stepRace(summary.end, frameInputOf(frame));
    return summary;
}

std::vector<ListedRecording> recordingsInFolder(const std::string& folder) {
    std::vector<ListedRecording> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != EXTENSION || !it->is_regular_file(ec)) continue;
        ListedRecording listed;
        listed.path = path.string();
        listed.summary.fileName = path.filename().string();
        listed.summary.when = whenRecorded(listed.path, listed.summary.fileName);
        found.push_back(std::move(listed));
    }
    std::sort(found.begin(), found.end(), laterFirst);
    return found;
}

MenuOutcome openReplayTheatre(MenuContext& menu, const MenuChoice&) {
    RunState& run = *menu.run;
    TheatreList list;
    list.run = &run;
    list.folder = theatreFolderOf(run);
    if (!list.folder.empty()) list.recordings = recordingsInFolder(list.folder);
    ListScreen screen;
    screen.title = "Replay theatre";
    screen.footer = run.net.statusLine;
    screen.context = &list;
    screen.refresh = refreshList;
    for (;;) {
        buildScreen(list, screen);
        const int chosen = runListScreen(screen, run.images.groundLayer);
        if (chosen == LIST_CLOSED) return MenuOutcome::QUIT;
        if (chosen == LIST_BACK) return MenuOutcome::CANCEL;
        switch (list.kinds[static_cast<size_t>(chosen)]) {
        case ItemKind::BACK:
            return MenuOutcome::CANCEL;
        case ItemKind::NEWER:
            list.page -= std::min(list.page, RECORDINGS_PER_PAGE);
            screen.focus = 0;
            continue;
        case ItemKind::OLDER:
            list.page += RECORDINGS_PER_PAGE;
            screen.focus = 0;
            continue;
        case ItemKind::RECORDING:
            break;
        }
        ListedRecording& listed = recordingAt(list, chosen);
        if (listed.summary.damaged) continue;  // listed as it is; nothing to play
        auto recording = std::make_unique<Recording>();
        std::string problem;
        const RecordingCheck check = loadRecording(listed.path, *recording, problem);
        if (check == RecordingCheck::DAMAGED) {  // spoilt since it was listed
            listed.summary.damaged = true;
            listed.summary.problem = problem;
            continue;
        }
        const LoopEnd end = playInTheatre(run, *recording, check == RecordingCheck::CUT);
        if (end == LoopEnd::WINDOW_CLOSED) return MenuOutcome::QUIT;
        swallowEscape();
        if (quitRequested()) return MenuOutcome::QUIT;
    }
}
