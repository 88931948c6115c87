// The online screen: a list screen rebuilt from the session as it stands
// (offline, hosting, joining, linked with an opponent, or looking at the
// local network), a field of the menu's kind for a code or an address, and
// the agreement on a race, after which the program runs it online and
// comes back here.
#include "shell/online_screen.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/player_files.h"
#include "menu/list_screen.h"
#include "menu/menu_canvas.h"
#include "menu/text_field.h"
#include "net/online_race.h"
#include "net/session.h"
#include "net/watch_race.h"
#include "shell/base/platform.h"
#include "shell/theatre_run.h"
#include "shell/watch_run.h"

namespace {

// Longest line of text; list items are cut two characters shorter where their text can run long.
constexpr size_t LINE_CHARACTERS = 38;
constexpr int16_t DEFAULT_LAPS = 3;
constexpr int MOST_FOUND_SHOWN = 8;
// Without a status change the screen is rebuilt at most about four times a second.
constexpr double REFRESH_SECONDS = 0.25;

using Action = OnlineAction;

void addWrapped(std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : wrappedLines(text)) lines.push_back(line);
}

// Takes off trailing spaces and leaves leading ones; text of nothing but spaces becomes empty,
// which peerCalled and enterText treat as nothing given.
std::string trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string peerCalled(const NetSession& net) {
    const std::string name = trimmed(net.peerName);
    return name.empty() ? "the other player" : name;
}

std::string upperFirst(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}


// A line too long for the screen (a link has no spaces to break at), in
// pieces that fit.
void addCut(std::vector<std::string>& lines, const std::string& text, size_t width) {
    for (size_t at = 0; at < text.size(); at += width) lines.push_back(text.substr(at, width));
}

// The race the host offers: the last one again for a rematch, else the
// start menu's circuit and laps (three when none were typed; the screen
// can change them).
void offeredRace(const OnlineScreen& s, int16_t& track, int16_t& laps) {
    const NetSession& net = s.menu->run->net;
    if (net.raced) {
        track = net.lastStart.trackIndex;
        laps = net.lastStart.lapCount;
        return;
    }
    track = s.choice.settings.trackIndex;
    laps = s.laps;
}

// Adds the label and its action together, which keeps a chosen index valid for both lists.
void addItem(OnlineScreen& s, const std::string& label, Action action) {
    s.list.items.push_back(label);
    s.actions.push_back(action);
}

void buildLooking(OnlineScreen& s) {
    s.list.lines.push_back("Races waiting on this network:");
    const std::vector<FoundRace>& found = racesFound(s.menu->run->net);
    if (found.empty()) s.list.lines.push_back("(none yet: still asking)");
    for (const FoundRace& r : found) {
        if (static_cast<int>(s.foundAt.size()) >= MOST_FOUND_SHOWN) break;
        const std::string who = r.name.empty() ? "A race" : r.name + "'s race";
        addItem(s, (who + " at " + r.address).substr(0, LINE_CHARACTERS - 2), Action::FOUND);
        s.foundAt.push_back(r.address);
    }
    addItem(s, "Stop looking", Action::STOP_LOOKING);
}

void buildOffline(OnlineScreen& s) {
    std::vector<std::string>& lines = s.list.lines;
    lines.push_back("Race a player on another machine.");
    const std::string server = onlineServerInUse();
    // A web page reaches its server alone: by code, through it, or not at all.
    if (!netHasDirectWays()) {
        if (server.empty()) {
            addWrapped(lines, "This page names no server for online races: the site's host sets one.");
        } else {
            lines.push_back(("Join codes through " + server).substr(0, LINE_CHARACTERS));
            addItem(s, "Host a race", Action::HOST);
            addItem(s, "Join by code", Action::JOIN_CODE);
            addItem(s, "Watch a race", Action::WATCH);
        }
        addWrapped(lines, "A page races by join code only: joining by address and the local network's "
                          "races need the desktop game.");
        return;
    }
    if (server.empty())
        addWrapped(lines, "No join codes without a server (online_server in the settings).");
    else
        lines.push_back(("Join codes through " + server).substr(0, LINE_CHARACTERS));
    addItem(s, "Host a race", Action::HOST);
    addItem(s, "Join by code", Action::JOIN_CODE);
    addItem(s, "Join by address", Action::JOIN_ADDRESS);
    addItem(s, "Find races on this network", Action::FIND);
    addItem(s, "Watch a race", Action::WATCH);
}

// Either player may let others watch its races, through the server, under
// a watch code of its own and behind the delay it sets.
void addWatching(OnlineScreen& s) {
    const RunState& run = *s.menu->run;
    if (!run.watch.on) {
        addItem(s, "Let others watch", Action::LET_WATCH);
        return;
    }
    const uint32_t n = watchersNow(run.watch);
    s.list.lines.push_back("Watch code: " + run.watch.code + (n > 0 ? ", " + std::to_string(n) + " watching" : ""));
    addItem(s, "Watch delay: " + std::to_string(run.watchDelay) + " s", Action::WATCH_DELAY);
    addItem(s, "Stop letting others watch", Action::LET_WATCH);
}

void buildHosting(OnlineScreen& s) {
    const NetSession& net = s.menu->run->net;
    std::vector<std::string>& lines = s.list.lines;
    lines.push_back("Waiting for a player.");
    if (!net.joinCode.empty()) lines.push_back("Join code: " + net.joinCode);
    const std::string link = net.joinCode.empty() ? "" : joinLinkFor(net.joinCode);
    if (!link.empty()) {
        // The page's own address with the code: a friend who opens it races.
        lines.push_back("Or send this link:");
        addCut(lines, link, LINE_CHARACTERS);
    }
    if (!netHasDirectWays()) {
        if (net.joinCode.empty()) lines.push_back("No join code yet: the server has not answered.");
    } else if (!net.directAddresses.empty()) {
        lines.push_back(net.joinCode.empty() ? "Join by address:" : "Or join by address:");
        for (size_t i = 0; i < net.directAddresses.size() && i < 2; ++i)
            lines.push_back("  " + net.directAddresses[i].substr(0, LINE_CHARACTERS - 2));
    } else {
        lines.push_back("Join by address: UDP port " + std::to_string(net.port));
    }
    // Stop first: the focus a host's screen opens with, and leaves for Race!
    // once a player has joined.
    addItem(s, "Stop hosting", Action::STOP);
    addWatching(s);
}

// The race button as this screen names it ("Two player!" is the start
// menu's).
std::string raceButton(const NetSession& net) {
    return net.raced ? "Rematch!" : net.role == NetRole::HOST ? "Race!" : "Ready to race!";
}

void buildLinked(OnlineScreen& s) {
    const NetSession& net = s.menu->run->net;
    std::vector<std::string>& lines = s.list.lines;
    lines.push_back(("Racing " + peerCalled(net)).substr(0, LINE_CHARACTERS));
    const uint32_t rtt = netRoundTripMs(net);
    const std::string way = net.path == "relay" ? "through the server" : "direct";
    if (!netRoundTripMeasured(net))
        lines.push_back("Round trip: measuring...");
    else
        lines.push_back("Round trip: " + (rtt == 0 ? std::string("under 1") : std::to_string(rtt)) + " ms, " + way);
    if (net.role == NetRole::HOST) {
        int16_t track = 0, laps = 0;
        offeredRace(s, track, laps);
        lines.push_back("Circuit " + std::to_string(track + 1) + ", " + std::to_string(laps) +
                        (laps == 1 ? " lap" : " laps"));
    } else {
        lines.push_back("The host picks the circuit and laps.");
    }
    if (net.peerReady) lines.push_back(upperFirst(peerCalled(net)) + " is ready.");
    addItem(s, raceButton(net), Action::RACE);
    if (net.role == NetRole::HOST && !net.raced) addItem(s, "Change the laps", Action::LAPS);
    addWatching(s);
    addItem(s, ("Leave " + peerCalled(net)).substr(0, LINE_CHARACTERS - 2), Action::LEAVE);
}

// The connection's line names the start menu's button for racing; here the
// same choice is this screen's own.
std::string footerFor(const NetSession& net) {
    std::string line = net.statusLine;
    const std::string startMenus = "Two player!";
    const size_t at = line.find(startMenus);
    if (at != std::string::npos && net.connected) line.replace(at, startMenus.size(), raceButton(net));
    return line;
}

// The list of races found opens with the focus on the first race found (on
// "Stop looking" until one is), until the player moves it.
void focusFoundRaces(OnlineScreen& s) {
    if (!s.wasLooking) s.focusChosen = false;
    else if (s.list.focus != s.builtFocus) s.focusChosen = true;
    if (s.focusChosen) return;
    for (size_t i = 0; i < s.actions.size(); ++i)
        if (s.actions[i] == Action::FOUND || s.actions[i] == Action::STOP_LOOKING) {
            s.list.focus = static_cast<int>(i);
            return;
        }
}

void build(OnlineScreen& s) {
    // First time round the first choice has the focus.
    const Action focused =
        s.list.focus >= 0 && s.list.focus < static_cast<int>(s.actions.size()) ? s.actions[s.list.focus] : Action::HOST;
    const int focusedFound = focused == Action::FOUND ? s.list.focus : -1;
    const int focusBefore = s.list.focus;
    s.list.lines.clear();
    s.list.items.clear();
    s.actions.clear();
    s.foundAt.clear();
    const NetSession& net = s.menu->run->net;
    if (s.looking) {
        buildLooking(s);
    } else if (net.connected) {
        buildLinked(s);
    } else if (net.role == NetRole::HOST) {
        buildHosting(s);
    } else if (net.role == NetRole::JOIN) {
        s.list.lines.push_back(("Joining " + net.target + "...").substr(0, LINE_CHARACTERS));
        addItem(s, "Stop joining", Action::STOP);
    } else {
        buildOffline(s);
    }
    // What went wrong last, in full.
    const std::string said = !s.note.empty() ? s.note : net.failure;
    if (!said.empty() && !s.looking) addWrapped(s.list.lines, upperFirst(said) + (said.back() == '.' ? "" : "."));
    addItem(s, "Back to the start menu", Action::BACK);
    s.list.footer = footerFor(net);
    if (s.looking) {
        s.list.focus = focusBefore;
        focusFoundRaces(s);
    }
    s.wasLooking = s.looking;
    if (!s.looking || s.focusChosen) {
        // The focus stays on what it was on.
        s.list.focus = 0;
        if (focusedFound >= 0 && focusedFound < static_cast<int>(s.actions.size()) &&
            s.actions[focusedFound] == Action::FOUND)
            s.list.focus = focusedFound;
        else
            for (size_t i = 0; i < s.actions.size(); ++i)
                if (s.actions[i] == focused) s.list.focus = static_cast<int>(i);
    }
    s.builtFocus = s.list.focus;
}

bool refresh(void* context, ListScreen&) {
    OnlineScreen& s = *static_cast<OnlineScreen*>(context);
    NetSession& net = s.menu->run->net;
    servicePlayerFiles(false);
    serviceNetOutsideRace(net);
    serviceWatchFeed(s.menu->run->watch);
    std::string line;
    const bool statusChanged = takeNetStatusChange(net, line);
    if (!statusChanged && timerSeconds() - s.lastBuilt < REFRESH_SECONDS) return false;
    s.lastBuilt = timerSeconds();
    const std::vector<std::string> lines = s.list.lines, items = s.list.items;
    const std::string footer = s.list.footer;
    build(s);
    return lines != s.list.lines || items != s.list.items || footer != s.list.footer;
}

// Keys for an address: anything printable but a space.
// Waiting in a field keeps F12 and the connection going.
void keepServicesGoing(void* net) {
    servicePlayerFiles(false);
    serviceNetOutsideRace(*static_cast<NetSession*>(net));
}

// A line typed into a field under the screen's title and lines: Enter
// takes it, Escape (or nothing typed) does not. `closed`: the window was.
bool enterText(OnlineScreen& s, const std::string& title, const std::string& prompt, int16_t width,
               bool (*accepts)(const std::string&), std::string& out, bool& closed) {
    ListScreen entry;
    entry.title = title;
    addWrapped(entry.lines, prompt);
    entry.footer = "Enter: go   Esc: back";
    ScreenIdle idle;
    idle.context = &s.menu->run->net;
    idle.idle = keepServicesGoing;
    std::string text;
    const bool taken = enterLine(entry, width, accepts, text, idle, s.menu->run->images.groundLayer, closed, 112);
    if (taken) out = text;
    return taken && !text.empty();
}

// Called by the wait with the OnlineScreen as context; it redraws the screen as agreeOnRace left
// it, with the status as footer.
void showWaitLine(void* context, const std::string& line) {
    OnlineScreen& s = *static_cast<OnlineScreen*>(context);
    s.list.footer = line;
    showListScreen(s.list, s.menu->run->images.groundLayer);
}

// "Two player!" on the online screen: the race once both have chosen it.
MenuOutcome agreeOnRace(OnlineScreen& s) {
    int16_t track = 0, laps = 0;
    offeredRace(s, track, laps);
    const RunState& run = *s.menu->run;
    const NetSession& net = run.net;
    const std::string name = s.choice.names[0];
    s.list.lines.push_back("Waiting for " + peerCalled(net).substr(0, 20) + " to choose too;");
    s.list.lines.push_back("Escape: not ready after all.");
    s.list.items.clear();
    s.actions.clear();
    const OnlineWait wait = waitForOnlineStart(s.menu->run->net, track, laps, name, run.bestLaps.times[track], run.bestLaps.names[track],
                                               s.menu->start, showWaitLine, &s);
    if (wait == OnlineWait::START) {
        s.menu->next = NextRun::ONLINE_RACE;
        s.menu->comeBack = true;
        return MenuOutcome::START;
    }
    return wait == OnlineWait::QUIT ? MenuOutcome::QUIT : MenuOutcome::CANCEL;
}

// Acts on one choice; CANCEL stays on the screen, START or QUIT leave it,
// and BACK (as CANCEL with `leave`) goes back to the start menu.
MenuOutcome act(OnlineScreen& s, Action action, int index, bool& leave) {
    NetSession& net = s.menu->run->net;
    const std::string server = onlineServerInUse();
    std::string text;
    bool closed = false;
    s.note.clear();
    switch (action) {
    case Action::HOST:
        startHosting(net, DEFAULT_NET_PORT, server, true);
        break;
    case Action::JOIN_CODE:
        if (server.empty()) {
            s.note = "Joining by code needs a server: online_server = HOST[:PORT] in the settings";
            break;
        }
        if (enterText(s, "Join by code", "The host's join code (like ABCD-EFGH):", 9, acceptsServerKey, text, closed)) {
            std::string code;
            if (netJoinCodeFrom(text, code))
                startJoining(net, code, DEFAULT_NET_PORT, server);
            else
                s.note = "'" + text + "' is not a join code: eight letters and digits, like ABCD-EFGH";
        }
        break;
    case Action::JOIN_ADDRESS:
        if (enterText(s, "Join by address", "The host's address, HOST or HOST:PORT ([IPv6]:PORT):", 36,
                      acceptsServerKey, text, closed))
            startJoining(net, text, DEFAULT_NET_PORT, server);
        break;
    case Action::FIND:
        s.looking = startLookingForRaces(net);
        break;
    case Action::STOP_LOOKING:
        stopLookingForRaces(net);
        s.looking = false;
        break;
    case Action::FOUND:
        if (index >= 0 && index < static_cast<int>(s.foundAt.size())) {
            text = s.foundAt[static_cast<size_t>(index)];
            stopLookingForRaces(net);
            s.looking = false;
            startJoining(net, text, DEFAULT_NET_PORT, server);
        }
        break;
    case Action::RACE:
        return agreeOnRace(s);
    case Action::LAPS:
        if (enterText(s, "Laps", "How many laps?", 2, acceptsLapsKey, text, closed)) {
            const int laps = std::atoi(text.c_str());
            if (laps > 0)
                s.laps = static_cast<int16_t>(laps);
            else
                s.note = "A race has at least one lap";
        }
        break;
    case Action::LEAVE:
        leavePeer(net);
        break;
    case Action::STOP:
        stopNet(net);
        setNetStatus(net, "");
        break;
    case Action::LET_WATCH: {
        RunState& run = *s.menu->run;
        if (run.watch.on)
            stopWatchFeed(run.watch);
        else if (!startWatchFeed(run.watch, server))
            s.note = server.empty() ? "Watching needs a server: online_server = HOST[:PORT] in the settings"
                                    : run.watch.failure;
        break;
    }
    case Action::WATCH_DELAY: {
        // The delays a player is likely to want, round and round.
        static const int DELAYS[] = {0, 5, 10, 20, 30, 60};
        int& delay = s.menu->run->watchDelay;
        const int* next = std::upper_bound(std::begin(DELAYS), std::end(DELAYS), delay);
        delay = next == std::end(DELAYS) ? DELAYS[0] : *next;
        break;
    }
    case Action::WATCH:
        if (server.empty()) {
            s.note = "Watching needs a server: online_server = HOST[:PORT] in the settings";
            break;
        }
        if (enterText(s, "Watch a race", "The watch code a player shows (like ABCDE-FGHJK):", 12, acceptsServerKey,
                      text, closed)) {
            if (watchRace(*s.menu->run, text, server) == LoopEnd::WINDOW_CLOSED) closed = true;
            swallowEscape();
        }
        break;
    case Action::BACK:
        leave = true;
        break;
    }
    return closed ? MenuOutcome::QUIT : MenuOutcome::CANCEL;
}

}  // namespace

void startOnlineScreen(OnlineScreen& s, MenuContext& menu, const MenuChoice& choice) {
    s.menu = &menu;
    s.choice = choice;
    // The start menu's laps, when some were typed there; else the host's
    // last race's (its choice, whoever it raced), else three.
    const NetSession& net = menu.run->net;
    s.laps = choice.settings.lapCount > 0 ? choice.settings.lapCount
             : net.lastStart.lapCount > 0 ? net.lastStart.lapCount
                                          : DEFAULT_LAPS;
    s.list.title = "Online race";
    s.list.context = &s;
    s.list.refresh = refresh;
}

void buildOnlineScreen(OnlineScreen& s) { build(s); }

MenuOutcome openOnlineScreen(MenuContext& menu, const MenuChoice& choice) {
    OnlineScreen s;
    startOnlineScreen(s, menu, choice);
    // Whom the other side races: the start menu's player 1.
    NetSession& net = menu.run->net;
    setNetPlayerName(net, choice.names[0]);
    // Nothing typed before (the Escape that ended a race) counts here.
    while (!readTypedKey().empty()) {
    }
    for (;;) {
        serviceNetOutsideRace(net);
        build(s);
        s.lastBuilt = timerSeconds();
        const int chosen = runListScreen(s.list, menu.run->images.groundLayer);
        if (chosen == LIST_CLOSED) {
            stopLookingForRaces(net);
            return MenuOutcome::QUIT;
        }
        if (chosen == LIST_BACK) {
            if (s.looking) {
                stopLookingForRaces(net);
                s.looking = false;
                continue;
            }
            return MenuOutcome::CANCEL;
        }
        if (chosen < 0 || chosen >= static_cast<int>(s.actions.size())) continue;
        bool leave = false;
        const MenuOutcome outcome = act(s, s.actions[static_cast<size_t>(chosen)], chosen, leave);
        if (outcome != MenuOutcome::CANCEL) {
            stopLookingForRaces(net);
            return outcome;
        }
        if (leave) {
            stopLookingForRaces(net);
            return MenuOutcome::CANCEL;
        }
    }
}
