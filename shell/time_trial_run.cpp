// A time trial's race around the frame loop, the way in from the menu's
// "More!" screen, and the best laps kept as recordings of one lap each:
// read and checked, a damaged one set aside, replaced only by a faster lap.
#include "shell/time_trial_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/board_run.h"
#include "config/paths.h"
#include "config/player_files.h"
#include "config/saved_file.h"
#include "shell/board_trial.h"
#include "shell/race_loop.h"
#include "trial/time_trial.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

// The laps of every circuit take turns through one lock beside them.
std::string ghostLockPath(const std::string& folder) { return folder + "/ghosts.lock"; }

std::vector<LapFrame> lapFramesOf(const Recording& recording) {
    std::vector<LapFrame> frames;
    frames.reserve(recording.frames.size());
    for (const RecordedFrame& f : recording.frames) {
        LapFrame frame;
        frame.input = frameInputOf(f);
        frame.soundFrames = f.soundFrames;
        frame.pausedBefore = f.pausedBefore;
        frames.push_back(frame);
    }
    return frames;
}

enum class GhostFile { READ, NONE, UNUSABLE };

// Reads circuit `track`'s file, with the lock held. A damaged file (or one
// that is not one time-trial lap of that circuit) is moved aside; every
// problem is one line on standard error, one of another version's only when
// `sayOtherVersion` (a save about to replace it has said it already).
GhostFile readGhostUnderLock(const std::string& path, int16_t track, GhostLap& out, bool sayOtherVersion) {
    std::string bytes, error;
    const ReadOutcome read = readSmallFile(path, MAX_RECORDING_BYTES, bytes, error);
    if (read == ReadOutcome::MISSING) return GhostFile::NONE;
    if (read == ReadOutcome::FAILED) {
        std::fprintf(stderr, "ravolta: %s: cannot read the best lap: %s\n", path.c_str(), error.c_str());
        return GhostFile::UNUSABLE;
    }
    auto recording = std::make_unique<Recording>();
    const RecordingCheck check =
        decodeRecording(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), *recording, error);
    if (check == RecordingCheck::WHOLE &&
        (recording->formatVersion != RECORDING_FORMAT_VERSION || recording->gameVersion != RAVOLTA_VERSION)) {
        ghostFromRecording(*recording, out, error);
        if (sayOtherVersion) std::fprintf(stderr, "ravolta: %s: %s; it is not raced\n", path.c_str(), error.c_str());
        return GhostFile::UNUSABLE;
    }
    if (check == RecordingCheck::CUT) error = "cut short";
    if (check == RecordingCheck::WHOLE && ghostFromRecording(*recording, out, error)) {
        const RaceSettings& settings = recording->start.settings;
        if (settings.trackIndex == track && settings.soloRace != 0 && out.frames.size() == recording->frames.size())
            return GhostFile::READ;
        error = "not one time-trial lap of circuit " + std::to_string(track + 1);
    }
    const std::string moved = moveAside(path, localTimeStamp(".bad-%Y%m%d-%H%M%S"));
    if (moved.empty())
        std::fprintf(stderr, "ravolta: %s: damaged best lap (%s), left as it is (%s); it is not raced\n",
                     path.c_str(), error.c_str(), std::strerror(errno));
    else
        std::fprintf(stderr, "ravolta: %s: damaged best lap (%s), moved to %s\n", path.c_str(), error.c_str(),
                     moved.c_str());
    return GhostFile::UNUSABLE;
}

}  // namespace

// ---- the best laps' files ----

std::string ghostFilePath(const std::string& folder, int16_t track) {
    return folder + "/ghost-" + std::to_string(track + 1) + ".ravrec";
}

std::string encodeGhostFile(const GhostLap& lap) { return encodeLapRecording(lap, RAVOLTA_VERSION); }

bool ghostFromRecording(const Recording& recording, GhostLap& out, std::string& error) {
    if (recording.formatVersion != RECORDING_FORMAT_VERSION) {
        error = "a recording of format " + std::to_string(recording.formatVersion) + ", not " +
                std::to_string(RECORDING_FORMAT_VERSION) + ": its laps might not run again as they were driven";
        return false;
    }
    if (recording.gameVersion != RAVOLTA_VERSION) {
        error = "recorded by ravolta " + recording.gameVersion + ", not this version (" RAVOLTA_VERSION
                "): its laps might not run again as they were driven";
        return false;
    }
    if (!findFastestLap(recording.start, lapFramesOf(recording), recording.names, recording.skySeed, out)) {
        error = "no whole lap driven by a player in it";
        return false;
    }
    return true;
}

bool ghostFromRecordingFile(const std::string& path, GhostLap& out, std::string& error) {
    auto recording = std::make_unique<Recording>();
    // A cut recording's whole laps are still laps.
    if (loadRecording(path, *recording, error) == RecordingCheck::DAMAGED) return false;
    return ghostFromRecording(*recording, out, error);
}

bool loadSavedGhost(const std::string& folder, int16_t track, GhostLap& out) {
    FileLock lock = lockFile(ghostLockPath(folder));
    const GhostFile state = readGhostUnderLock(ghostFilePath(folder, track), track, out, true);
    unlockFile(lock);
    return state == GhostFile::READ;
}

bool saveBestGhost(const std::string& folder, const GhostLap& lap) {
    const int16_t track = lap.start.settings.trackIndex;
    if (!makeFolders(folder, 0700)) {
        std::fprintf(stderr, "ravolta: %s: cannot make the folder: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    const std::string path = ghostFilePath(folder, track);
    FileLock lock = lockFile(ghostLockPath(folder));
    auto onDisk = std::make_unique<GhostLap>();
    if (readGhostUnderLock(path, track, *onDisk, false) == GhostFile::READ &&
        !(lap.times.lapTime < onDisk->times.lapTime)) {
        unlockFile(lock);
        return true;
    }
    std::string error;
    const bool saved = replaceFile(path, encodeGhostFile(lap), error);
    unlockFile(lock);
    if (!saved) std::fprintf(stderr, "ravolta: %s: cannot save the best lap: %s\n", path.c_str(), error.c_str());
    return saved;
}

// ---- the trial ----

MenuOutcome openTimeTrial(MenuContext& menu, const MenuChoice& choice) {
    menu.choice = choice;
    menu.next = NextRun::TIME_TRIAL;
    return MenuOutcome::START;
}

bool runTimeTrial(RunState& run, const MenuChoice& choice) {
    MenuChoice trialChoice = choice;
    RaceSettings& settings = trialChoice.settings;
    const GhostLap* given = run.givenGhost;
    // A lap can only be raced on its own circuit.
    if (given != nullptr) selectCircuit(settings, given->start.settings.trackIndex);
    settings.playerCount = 1;
    settings.soloRace = 1;
    if (settings.lapCount <= 0) settings.lapCount = ENDLESS_LAPS;
    const int16_t track = settings.trackIndex;

    // The circuit's best so far: the run's, or the saved one where faster
    // (another copy of the game may have saved a faster one meanwhile).
    const std::string folder = playerGhostFolder();
    GhostLap& runBest = run.trialBests.laps[track];
    bool& haveRunBest = run.trialBests.have[track];
    if (!folder.empty()) {
        auto saved = std::make_unique<GhostLap>();
        if (loadSavedGhost(folder, track, *saved) &&
            (!haveRunBest || saved->times.lapTime < runBest.times.lapTime)) {
            runBest = *saved;
            haveRunBest = true;
        }
    }
    const GhostLap* starting = given != nullptr ? given : haveRunBest ? &runBest : nullptr;
    // With a board: its ticket's seed, and its ghost (unless --ghost names one).
    auto board = std::make_unique<BoardTrial>();
    prepareBoardTrial(run, settings, trimmedName(choice.names[0]), *board);
    auto boardLap = std::make_unique<GhostLap>();
    bool haveBoardLap = board->haveChosen;
    if (haveBoardLap) *boardLap = board->chosen;
    if (!haveBoardLap && !board->ghostFile.empty()) {
        auto recording = std::make_unique<Recording>();
        std::string error;
        haveBoardLap = decodeRecording(reinterpret_cast<const uint8_t*>(board->ghostFile.data()), board->ghostFile.size(),
                                       *recording, error) == RecordingCheck::WHOLE &&
                       ghostFromRecording(*recording, *boardLap, error);
        if (haveBoardLap) boardLap->driver = board->ghostDriver;
        else sayBoard("Board: the board's lap is not raced: " + error);
    }
    if (given == nullptr && haveBoardLap) starting = boardLap.get();
    const bool fixedGhost = given != nullptr || (haveBoardLap && starting == boardLap.get());

    RaceSession session;
    // The set-up takes the run's choice; the menu's own is kept for the next menu.
    const MenuChoice menuChoice = run.choice;
    run.choice = trialChoice;
    setUpRace(run, session, board->haveTicket ? &board->ticket.conditions.seed : nullptr);
    run.choice = menuChoice;
    auto trial = std::make_unique<TimeTrial>();
    makeTimeTrialImages(*trial);
    beginTimeTrial(*trial, session.race, session.names, session.skySeed, starting, fixedGhost);
    attachBoardTrial(*board, *trial);
    session.trial = trial.get();
    InputSource source;
    const LoopEnd end = runRaceLoop(run, session, source);
    tearDownRace(run, session);
    releaseTimeTrialImages(*trial);
    finishBoardTrial();
    // A time trial's average is no record against the others': the run's
    // best laps keep what they had.
    run.lastRace = session.race;
    if (trial->haveBest) {
        if (!haveRunBest || trial->best.times.lapTime < runBest.times.lapTime) {
            runBest = trial->best;
            haveRunBest = true;
        }
        if (!folder.empty()) saveBestGhost(folder, trial->best);
    }
    return end != LoopEnd::WINDOW_CLOSED;
}
