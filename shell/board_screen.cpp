// The board screen: a board asked for and shown, its entries raced and watched.
#include "shell/board_screen.h"

#include <cstdio>
#include <memory>

#include "board/board_rules.h"
#include "menu/list_screen.h"
#include "record/recording.h"
#include "shell/board_trial.h"
#include "shell/theatre_run.h"
#include "shell/time_trial_run.h"

namespace {

constexpr int32_t BOARD_LINES = 8;

std::string circuitWords(int16_t track, int16_t laps) {
    const std::string lapWords = laps == ENDLESS_LAPS || laps == 0 ? "no end to the laps"
                                 : laps == 1                       ? "1 lap"
                                                                   : std::to_string(laps) + " laps";
    return "circuit " + std::to_string(track + 1) + ", " + lapWords;
}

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
    if (s.answer.state == BoardAnswerState::FAILED) sayBoard("Board: " + s.answer.problem);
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
            sayBoard("Board: the lap cannot be had: " + problem);
            screen.lines = {"The lap cannot be had:", problem.substr(0, 38)};
            continue;
        }
        if (chosen == 1) {
            if (playInTheatre(*menu.run, *recording, false) == LoopEnd::WINDOW_CLOSED) return MenuOutcome::QUIT;
            continue;
        }
        lap.driver = e.name + " " + ordinal(e.rank);
        chooseBoardGhost(lap);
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
