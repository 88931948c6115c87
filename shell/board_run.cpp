// A time trial's board: its ticket and ghost before the start, its laps
// submitted, its news; the board screen with its entries, raced and watched.
#include "shell/board_run.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "board/board_rules.h"
#include "menu/list_screen.h"
#include "record/recording.h"
#include "shell/base/platform.h"
#include "shell/theatre_run.h"
#include "shell/time_trial_run.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

constexpr size_t NOTE_COLUMNS = 40;
constexpr int32_t BOARD_LINES = 8;

// The run's board state: --board-ghost's rank and the lap chosen to race.
struct BoardPicks {
    int64_t ghostRank = 0;
    bool haveChosen = false;
    GhostLap chosen;
};
BoardPicks picks;

void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

void note(TimeTrial& trial, const std::string& line) {
    trial.view.notes[NOTE_BOARD] = TrialNote{};
    trial.view.notes[NOTE_BOARD].text = line.substr(0, NOTE_COLUMNS);
}

std::string circuitWords(int16_t track, int16_t laps) {
    const std::string lapWords = laps == ENDLESS_LAPS || laps == 0 ? "no end to the laps"
                                 : laps == 1                       ? "1 lap"
                                                                   : std::to_string(laps) + " laps";
    return "circuit " + std::to_string(track + 1) + ", " + lapWords;
}

// Waits for the answers (DONE or FAILED) with a screen that says so; Escape
// stops waiting. The wait is the network's, so it is counted in real time
// and moves nothing of the game's own clock (a replay's script stays where
// it was). False when the window was closed.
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

bool lapOfFile(const std::string& bytes, GhostLap& out, std::string& problem) {
    auto recording = std::make_unique<Recording>();
    if (decodeRecording(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), *recording, problem) !=
        RecordingCheck::WHOLE) {
        problem = "the board's lap is damaged (" + problem + ")";
        return false;
    }
    return ghostFromRecording(*recording, out, problem);
}

// Each frame: the run's news; at a lap that beats the player's best, the run
// so far goes to the board.
void boardFrameDone(void* context, TimeTrial& trial, bool lapDone) {
    BoardTrial& board = *static_cast<BoardTrial*>(context);
    for (const std::string& line : takeBoardNews()) {
        say(line);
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
        say("Board: the lap is not sent: " + problem);
        note(trial, "Board: not sent: " + problem);
        return;
    }
    board.bestFrames = frames;
}

}  // namespace

void setBoardGhostRank(int64_t rank) { picks.ghostRank = rank; }

bool takeChosenBoardGhost(GhostLap& out) {
    if (!picks.haveChosen) return false;
    out = picks.chosen;
    picks.haveChosen = false;
    return true;
}

void prepareBoardTrial(RunState& run, const RaceSettings& settings, const std::string& name, BoardTrial& out) {
    out = BoardTrial{};
    if (!boardClientOn()) return;
    if (!isBoardLapCount(settings.lapCount)) {
        out.startNote = "Board: only trials of 1 to 99 laps (or none typed) go on the boards";
        say(out.startNote);
        return;
    }
    out.on = true;
    out.name = name;
    out.board.track = settings.trackIndex;
    out.board.laps = settings.lapCount;
    GhostLap chosen;
    const bool haveChosen = takeChosenBoardGhost(chosen);
    std::vector<BoardRequestId> ids = {requestTicket(settings.trackIndex, settings.lapCount),
                                       requestGhost(out.board, haveChosen ? 1 : picks.ghostRank, name)};
    std::vector<BoardAnswer> answers;
    awaitBoard(run, ids, answers, "Time trial on the board", BOARD_WAIT_SECONDS);
    if (answers[0].state == BoardAnswerState::DONE) {
        out.haveTicket = true;
        out.ticket = answers[0].ticket;
    } else {
        out.startNote = "Board: " + answers[0].problem + "; the laps go in untimed";
        say(out.startNote);
    }
    const BoardAnswer& ghost = answers[1];
    out.bestFrames = ghost.ownFrames;
    if (haveChosen) {
        out.ghost = chosen;
        out.haveGhost = true;
        return;
    }
    std::string problem = ghost.problem;
    if (ghost.state == BoardAnswerState::DONE && lapOfFile(ghost.lapFile, out.ghost, problem)) {
        out.haveGhost = true;
        out.ghost.driver = ghost.mine.name + " " + ordinal(ghost.mine.rank);
        say("Board: racing " + ghost.mine.name + "'s lap, " + ordinal(ghost.mine.rank) + " on the board");
        return;
    }
    const std::string line = "Board: no ghost: " + problem;
    say(line);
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
    for (const std::string& line : takeBoardNews()) say(line);
}

// ---- the board screen ----

namespace {

struct ScreenState {
    BoardChoice board;
    std::string name;
    BoardAnswer answer;
    bool answered = false;
};

void fillBoardScreen(ListScreen& screen, const ScreenState& s) {
    screen.lines.clear();
    screen.items.clear();
    screen.lines.push_back("Board of " + circuitWords(s.board.track, s.board.laps));
    if (!s.answered) {
        screen.lines.push_back("Asking the board server...");
    } else if (s.answer.state == BoardAnswerState::FAILED) {
        screen.lines.push_back("The board cannot be shown:");
        screen.lines.push_back(s.answer.problem.substr(0, 38));
    } else {
        const BoardAnswer& a = s.answer;
        screen.lines.push_back("This week: " + circuitWords(a.challengeTrack, a.challengeLaps));
        screen.lines.push_back(a.mine.rank > 0 ? s.name + ": " + ordinal(a.mine.rank) + " of " +
                                                     std::to_string(a.count) +
                                                     (a.medal.empty() ? std::string() : ", " + a.medal)
                                               : s.name + " has no lap here yet");
        if (a.entries.empty()) screen.lines.push_back("Nobody is on this board yet");
        for (const BoardListEntry& e : a.entries) {
            char line[48];
            std::snprintf(line, sizeof line, "%3lld %-15s %s", static_cast<long long>(e.rank), e.name.c_str(),
                          formatLapTime(lapSeconds(e.frames)).c_str());
            screen.items.push_back(line);
        }
    }
    screen.items.push_back("Next circuit");
    screen.items.push_back("This week's challenge");
    screen.items.push_back("Back");
}

// The board asked for and waited for, as a trial waits. False: window closed.
bool askBoard(RunState& run, ScreenState& s) {
    std::vector<BoardAnswer> answers;
    if (!awaitBoard(run, {requestBoard(s.board, BOARD_LINES, s.name)}, answers, "Boards", BOARD_WAIT_SECONDS))
        return false;
    s.answer = std::move(answers[0]);
    s.answered = true;
    if (s.answer.state == BoardAnswerState::FAILED) say("Board: " + s.answer.problem);
    return true;
}

// An entry chosen: race its lap, watch it, or go back. START: race it.
MenuOutcome openEntry(MenuContext& menu, const MenuChoice& choice, const ScreenState& s, const BoardListEntry& e) {
    ListScreen screen;
    screen.title = e.name + " " + formatLapTime(lapSeconds(e.frames)) + ", " + ordinal(e.rank);
    screen.lines = {"Board of " + circuitWords(s.board.track, s.board.laps)};
    screen.items = {"Race this ghost", "Watch", "Back"};
    for (;;) {
        const int chosen = runListScreen(screen, menu.run->images.groundLayer);
        if (chosen == LIST_CLOSED) return MenuOutcome::QUIT;
        if (chosen != 0 && chosen != 1) return MenuOutcome::CANCEL;
        std::vector<BoardAnswer> answers;
        if (!awaitBoard(*menu.run, {requestLapFile(e.lap)}, answers, "Boards", 10.0)) return MenuOutcome::QUIT;
        GhostLap lap;
        std::string problem = answers[0].problem;
        auto recording = std::make_unique<Recording>();
        const bool fetched =
            answers[0].state == BoardAnswerState::DONE &&
            decodeRecording(reinterpret_cast<const uint8_t*>(answers[0].lapFile.data()), answers[0].lapFile.size(),
                            *recording, problem) == RecordingCheck::WHOLE &&
            ghostFromRecording(*recording, lap, problem);
        if (!fetched) {
            say("Board: the lap cannot be had: " + problem);
            screen.lines = {"The lap cannot be had:", problem.substr(0, 38)};
            continue;
        }
        if (chosen == 1) {
            if (playInTheatre(*menu.run, *recording, false) == LoopEnd::WINDOW_CLOSED) return MenuOutcome::QUIT;
            continue;
        }
        lap.driver = e.name + " " + ordinal(e.rank);
        picks.chosen = lap;
        picks.haveChosen = true;
        MenuChoice trial = choice;
        selectCircuit(trial.settings, s.board.track);
        trial.settings.lapCount = s.board.laps == ENDLESS_LAPS ? 0 : s.board.laps;
        menu.comeBack = true;
        return openTimeTrial(menu, trial);
    }
}

}  // namespace

MenuOutcome openBoardScreen(MenuContext& menu, const MenuChoice& choice) {
    ListScreen screen;
    screen.title = "Boards";
    if (!boardClientOn()) {
        screen.lines = {"No board server is set.", "", "board_server = URL in the settings", "names one."};
        screen.items = {"Back"};
        return runListScreen(screen, menu.run->images.groundLayer) == LIST_CLOSED ? MenuOutcome::QUIT
                                                                                   : MenuOutcome::CANCEL;
    }
    ScreenState s;
    s.board.track = choice.settings.trackIndex;
    s.board.laps = choice.settings.lapCount > 0 && choice.settings.lapCount <= MAX_BOARD_LAPS ? choice.settings.lapCount
                                                                                               : ENDLESS_LAPS;
    s.name = trimmedName(choice.names[0]);
    for (;;) {
        if (!askBoard(*menu.run, s)) return MenuOutcome::QUIT;
        fillBoardScreen(screen, s);
        const int chosen = runListScreen(screen, menu.run->images.groundLayer);
        if (chosen == LIST_CLOSED) return MenuOutcome::QUIT;
        const int entries = s.answered && s.answer.state == BoardAnswerState::DONE
                                ? static_cast<int>(s.answer.entries.size())
                                : 0;
        if (chosen == LIST_BACK || chosen == entries + 2) return MenuOutcome::CANCEL;
        if (chosen == entries) {
            s.board.track = static_cast<int16_t>((s.board.track + 1) % CIRCUIT_COUNT);
        } else if (chosen == entries + 1) {
            if (s.answered && s.answer.state == BoardAnswerState::DONE && s.answer.challengeLaps > 0) {
                s.board.track = s.answer.challengeTrack;
                s.board.laps = s.answer.challengeLaps;
            }
        } else if (chosen >= 0 && chosen < entries) {
            const MenuOutcome o = openEntry(menu, choice, s, s.answer.entries[static_cast<size_t>(chosen)]);
            if (o != MenuOutcome::CANCEL) return o;
        }
    }
}
