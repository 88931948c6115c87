// The menu's hooks: waiting (F12, the connection and its status line),
// "Two player!" while connected, and the list of screens behind "More!".
#include "shell/menu_hooks.h"

#include <string>

#include "config/player_files.h"
#include "menu/list_screen.h"
#include "menu/menu_canvas.h"
#include "net/online_race.h"
#include "net/session.h"
#include "shell/board_screen.h"
#include "shell/online_screen.h"
#include "shell/settings_run.h"
#include "shell/time_trial_run.h"
#include "shell/theatre_run.h"

namespace {

// The screens behind "More!", in the order listed.
constexpr MoreScreen MORE_SCREENS[] = {
    {"Time trial", openTimeTrial},
    {"Replay theatre", openReplayTheatre},
    {"Online race", openOnlineScreen},
    {"Settings", openSettingsScreen},
    {"Controls", openControlsScreen},
    {"Boards", openBoardScreen},
    {nullptr, nullptr},  // (the list ends at the first empty entry)
};

// Counts the rows with a label: the three above give 3, and the closing empty row is left out.
// menuMore and runProgramMenu hold an index below this count before they use it on MORE_SCREENS.
int moreScreenCount() {
    int n = 0;
    for (const MoreScreen& s : MORE_SCREENS)
        if (s.label != nullptr) ++n;
    return n;
}

bool menuIdle(void* context, std::string& line) {
    NetSession& net = static_cast<MenuContext*>(context)->run->net;
    servicePlayerFiles(false);
    serviceNetOutsideRace(net);
    const bool changed = takeNetStatusChange(net, line);
    line = net.statusLine;
    return changed;
}

// The context here is the RunState that menuTwoPlayer passes as `menu.run`, not the MenuContext
// that the menu's hooks receive.
void showStatusOnCanvas(void* context, const std::string& line) {
    const RunState& run = *static_cast<const RunState*>(context);
    drawMenuStatusLine(line);
    showMenuCanvas(run.images.groundLayer);
}

MenuOutcome menuTwoPlayer(void* context, const MenuChoice& choice) {
    MenuContext& menu = *static_cast<MenuContext*>(context);
    if (!menu.run->net.connected) return MenuOutcome::LOCAL;
    const int16_t track = choice.settings.trackIndex;
    const OnlineWait wait =
        waitForOnlineStart(menu.run->net, track, choice.settings.lapCount, choice.names[0], menu.run->bestLaps.times[track],
                           menu.run->bestLaps.names[track], menu.start, showStatusOnCanvas, menu.run);
    if (wait == OnlineWait::START) {
        menu.next = NextRun::ONLINE_RACE;
        return MenuOutcome::START;
    }
    return wait == OnlineWait::QUIT ? MenuOutcome::QUIT : MenuOutcome::CANCEL;
}

bool keepConnectionLine(void* context, ListScreen& screen) {
    NetSession& net = *static_cast<NetSession*>(context);
    std::string line;
    servicePlayerFiles(false);
    serviceNetOutsideRace(net);
    if (!takeNetStatusChange(net, line)) return false;
    screen.footer = line;
    return true;
}

MenuOutcome menuMore(void* context, const MenuChoice& choice) {
    MenuContext& menu = *static_cast<MenuContext*>(context);
    ListScreen list;
    list.title = "More ways to play";
    for (int i = 0; i < moreScreenCount(); ++i) list.items.push_back(MORE_SCREENS[i].label);
    list.items.push_back("Back to the start menu");
    list.context = &menu.run->net;
    list.refresh = keepConnectionLine;
    for (;;) {
        // As the connection is now: a screen opened from here may have
        // changed it and taken the change itself.
        list.footer = menu.run->net.statusLine;
        const int chosen = runListScreen(list, menu.run->images.groundLayer);
        if (chosen == LIST_CLOSED) return MenuOutcome::QUIT;
        if (chosen == LIST_BACK || chosen >= moreScreenCount()) return MenuOutcome::CANCEL;
        menu.comeBack = false;
        const MenuOutcome outcome = MORE_SCREENS[chosen].open(menu, choice);
        if (outcome == MenuOutcome::START && menu.comeBack) menu.returnTo = chosen;
        if (outcome != MenuOutcome::CANCEL) return outcome;
    }
}

}  // namespace

int runProgramMenu(MenuContext& menu) {
    menu.next = NextRun::LOCAL_RACE;
    const int back = menu.returnTo;
    // Forgotten before the screen is reopened: if it is then left with CANCEL, control falls
    // through to the start menu, and the next call does not open it again.
    menu.returnTo = -1;
    if (back >= 0 && back < moreScreenCount()) {
        menu.comeBack = false;
        const MenuOutcome outcome = MORE_SCREENS[back].open(menu, menu.run->choice);
        if (outcome == MenuOutcome::START && menu.comeBack) menu.returnTo = back;
        if (outcome == MenuOutcome::START) return 1;
        if (outcome == MenuOutcome::QUIT) return 0;
    }
    return runMenu(menu.run->choice, menu.run->images.groundLayer, programMenuHooks(menu));
}

void openScreenFirst(MenuContext& menu, const char* label) {
    for (int i = 0; i < moreScreenCount(); ++i)
        if (std::string(MORE_SCREENS[i].label) == label) menu.returnTo = i;
}

MenuHooks programMenuHooks(MenuContext& menu) {
    MenuHooks hooks;
    hooks.context = &menu;
    hooks.idle = menuIdle;
    hooks.twoPlayer = menuTwoPlayer;
    if (moreScreenCount() > 0) hooks.more = menuMore;
    return hooks;
}
