// A time trial's board: its ticket and ghost before the start, its laps
// submitted, its news.
#include "shell/board_trial.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "board/board_rules.h"
#include "menu/list_screen.h"
#include "record/recording.h"
#include "shell/base/platform.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

constexpr size_t NOTE_COLUMNS = 40;

// The run's board state: --board-ghost's rank and the lap chosen to race.
struct BoardPicks {
    int64_t ghostRank = 0;
    bool haveChosen = false;
    GhostLap chosen;
};
BoardPicks picks;

void sayLine(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

void note(TimeTrial& trial, const std::string& line) {
    trial.view.notes[NOTE_BOARD] = TrialNote{};
    trial.view.notes[NOTE_BOARD].text = line.substr(0, NOTE_COLUMNS);
}

// Each frame: the run's news; at a lap that beats the player's best, the run
// so far goes to the board.
void boardFrameDone(void* context, TimeTrial& trial, bool lapDone) {
    BoardTrial& board = *static_cast<BoardTrial*>(context);
    for (const std::string& line : takeBoardNews()) {
        sayBoard(line);
        note(trial, line);
    }
    if (!lapDone || !trial.lapWasBest) return;
    const int32_t frames = static_cast<int32_t>(trial.best.frames.size());
    if (board.bestFrames != 0 && frames >= board.bestFrames) return;
    auto run = std::make_unique<Recording>();
    run->gameVersion = RAVOLTA_VERSION;
    run->start = trial.runStart;
    run->names = trial.names;
    run->skySeed = trial.skySeed;
    run->frames.reserve(trial.runFrames.size());
    for (const LapFrame& f : trial.runFrames) run->frames.push_back(recordedOfLapFrame(f));
    std::string problem;
    if (!submitBoardRun(*run, board.name, board.haveTicket ? board.ticket.id : std::string(), problem)) {
        sayBoard("Board: the lap is not sent: " + problem);
        note(trial, "Board: not sent: " + problem);
        return;
    }
    board.bestFrames = frames;
}

}  // namespace

void sayBoard(const std::string& line) { sayLine(line); }

// The wait is the network's, so it is counted in real time and moves
// nothing of the game's own clock (a replay's script stays where it was).
bool awaitBoard(RunState& run, const std::vector<BoardRequestId>& ids, std::vector<BoardAnswer>& answers,
                const std::string& title, double seconds) {
    answers.assign(ids.size(), BoardAnswer{});
    ListScreen screen;
    screen.title = title;
    screen.lines = {"Asking the board server...", "", "Escape: go on without it"};
    showListScreen(screen, run.images.groundLayer);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (answers[i].state == BoardAnswerState::WAITING) answers[i] = takeBoardAnswer(ids[i]);
            all = all && answers[i].state != BoardAnswerState::WAITING;
        }
        if (all) return true;
        if (quitRequested()) return false;
        if (readTypedKey() == KEY_ESCAPE || std::chrono::steady_clock::now() >= until) break;
        waitForOutside(0.002);
    }
    for (BoardAnswer& a : answers)
        if (a.state == BoardAnswerState::WAITING) {
            a.state = BoardAnswerState::FAILED;
            a.problem = "no answer from the board server";
        }
    return true;
}

void setBoardGhostRank(int64_t rank) { picks.ghostRank = rank; }

void chooseBoardGhost(const GhostLap& lap) {
    picks.chosen = lap;
    picks.haveChosen = true;
}

void prepareBoardTrial(RunState& run, const RaceSettings& settings, const std::string& name, BoardTrial& out) {
    out = BoardTrial{};
    if (!boardClientOn()) return;
    if (!isBoardLapCount(settings.lapCount)) {
        out.startNote = "Board: only trials of 1 to 99 laps (or none typed) go on the boards";
        sayBoard(out.startNote);
        return;
    }
    out.on = true;
    out.name = name;
    out.board.track = settings.trackIndex;
    out.board.laps = settings.lapCount;
    const bool haveChosen = picks.haveChosen;
    picks.haveChosen = false;
    std::vector<BoardRequestId> ids = {requestTicket(settings.trackIndex, settings.lapCount),
                                       requestGhost(out.board, haveChosen ? 1 : picks.ghostRank, name)};
    std::vector<BoardAnswer> answers;
    awaitBoard(run, ids, answers, "Time trial on the board", BOARD_WAIT_SECONDS);
    if (answers[0].state == BoardAnswerState::DONE) {
        out.haveTicket = true;
        out.ticket = answers[0].ticket;
    } else {
        out.startNote = "Board: " + answers[0].problem + "; the laps go in untimed";
        sayBoard(out.startNote);
    }
    const BoardAnswer& ghost = answers[1];
    out.bestFrames = ghost.ownFrames;
    if (haveChosen) {
        out.chosen = std::move(picks.chosen);
        out.haveChosen = true;
        return;
    }
    if (ghost.state == BoardAnswerState::DONE) {
        out.ghostFile = ghost.lapFile;
        out.ghostDriver = ghost.mine.name + " " + ordinal(ghost.mine.rank);
        sayBoard("Board: racing " + ghost.mine.name + "'s lap, " + ordinal(ghost.mine.rank) + " on the board");
        return;
    }
    const std::string line = "Board: no ghost: " + ghost.problem;
    sayBoard(line);
    if (out.startNote.empty()) out.startNote = line;
}

void attachBoardTrial(BoardTrial& board, TimeTrial& trial) {
    if (!board.on) {
        if (!board.startNote.empty()) note(trial, board.startNote);
        return;
    }
    trial.keepRun = true;
    trial.runStart = trial.lapStart;
    trial.context = &board;
    trial.frameDone = boardFrameDone;
    if (!board.startNote.empty()) note(trial, board.startNote);
}

void finishBoardTrial() {
    for (const std::string& line : takeBoardNews()) sayBoard(line);
}
