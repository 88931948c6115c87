// The online screen as a new player meets it, built from a session held in
// a given state (no sockets): the host's code on the screen after its
// opponent has left, the hint after a race naming this screen's button,
// the list of races found opening on the first race found, and the host's
// lap count kept after its opponent has left; and the list of screens behind
// "More!" showing the connection's line as it is when the player comes back
// to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "menu/menu_canvas.h"
#include "net/session.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"
#include "shell/menu_hooks.h"
#include "shell/online_screen.h"

namespace {

struct Screen {
    std::unique_ptr<RunState> run = std::make_unique<RunState>();
    MenuContext menu;
    OnlineScreen screen;
    NetSession& net() { return run->net; }
    // Opened as the program opens it after a race: the start menu's laps
    // are read afresh, none typed.
    void open(int16_t menuLaps = 0) {
        menu.run = run.get();
        MenuChoice choice;
        choice.settings.lapCount = menuLaps;
        screen = OnlineScreen{};
        startOnlineScreen(screen, menu, choice);
        buildOnlineScreen(screen);
    }
    bool shows(const std::string& line) const {
        const auto& lines = screen.list.lines;
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string focused() const { return screen.list.items.at(static_cast<size_t>(screen.list.focus)); }
};

void linkedHost(NetSession& net, bool raced) {
    net.role = NetRole::HOST;
    net.connected = true;
    net.peerName = "Bob";
    net.raced = raced;
}

// The opponent gone, as the session leaves a host: waiting under a new code.
void opponentGone(NetSession& net) {
    net.connected = false;
    net.raced = false;
    net.peerName.clear();
    net.joinCode = "KTX3-MW7A";
    net.failure = "The other player has left";
    net.statusLine = "Player left; waiting: code KTX3-MW7A";
}

TEST(OnlineScreen, AfterTheOpponentLeavesTheHostShowsItsNewCodeAndKeepsItsLaps) {
    Screen s;
    s.open(1);  // one lap typed in the start menu
    linkedHost(s.net(), false);
    buildOnlineScreen(s.screen);
    EXPECT_TRUE(s.shows("Circuit 1, 1 lap"));
    // A race of that one lap, then back on the screen.
    s.net().raced = true;
    s.net().lastStart.lapCount = 1;
    s.open();
    EXPECT_TRUE(s.shows("Circuit 1, 1 lap"));
    opponentGone(s.net());
    s.open();
    EXPECT_TRUE(s.shows("Join code: KTX3-MW7A"));
    EXPECT_TRUE(s.shows("The other player has left."));
    EXPECT_EQ(s.screen.list.footer, "Player left; waiting: code KTX3-MW7A");
    // A new opponent is offered the host's lap, not a default.
    linkedHost(s.net(), false);
    buildOnlineScreen(s.screen);
    EXPECT_TRUE(s.shows("Circuit 1, 1 lap"));
    EXPECT_FALSE(s.shows("Circuit 1, 3 laps"));
}

// The connection's lines name the start menu's "Two player!"; on this
// screen they name its own button for the same choice.
TEST(OnlineScreen, TheHintsNameThisScreensRaceButton) {
    struct Case {
        NetRole role;
        bool raced;
        std::string status, footer, button;
    };
    const Case cases[] = {
        {NetRole::HOST, true, "Race over: Two player! races again", "Race over: Rematch! races again", "Rematch!"},
        {NetRole::JOIN, true, "Race over: Two player! races again", "Race over: Rematch! races again", "Rematch!"},
        {NetRole::HOST, false, "Bob is ready: Two player!", "Bob is ready: Race!", "Race!"},
        {NetRole::JOIN, false, "Ann is ready: Two player!", "Ann is ready: Ready to race!", "Ready to race!"},
    };
    for (const Case& c : cases) {
        Screen s;
        s.open();
        linkedHost(s.net(), c.raced);
        s.net().role = c.role;
        s.net().statusLine = c.status;
        buildOnlineScreen(s.screen);
        EXPECT_EQ(s.screen.list.footer, c.footer);
        const auto& items = s.screen.list.items;
        EXPECT_NE(std::find(items.begin(), items.end(), c.button), items.end()) << c.button << " is on the screen";
    }
}

TEST(OnlineScreen, TheRacesFoundOpenWithTheFocusOnTheFirstRaceFound) {
    Screen s;
    s.open();
    s.screen.looking = true;  // "Find races on this network" chosen
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Stop looking") << "nothing found yet";
    s.net().net.found.push_back(FoundRace{"192.0.2.7:27960", "Ann", false, 1000});
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Ann's race at 192.0.2.7:27960");
    s.net().net.found.push_back(FoundRace{"192.0.2.8:27960", "Cy", false, 1000});
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Ann's race at 192.0.2.7:27960") << "still the first";
    // Once the player moves the focus, it stays where they put it.
    s.screen.list.focus = 2;
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Stop looking");
    s.net().net.found.insert(s.net().net.found.begin(), FoundRace{"192.0.2.9:27960", "Di", false, 1000});
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Stop looking");
}

// Keys typed one a second on the scripted clock, as a player types them (a
// screen that opens drops what was typed before it), and for each page
// shown whether the status row of the canvas holds anything.
struct TimedKeys {
    std::vector<std::string> keys;
    size_t next = 0;
    std::vector<bool> statusShown;
};
TimedKeys* timedKeys = nullptr;

void keysDue(double now) {
    while (timedKeys->next < timedKeys->keys.size() && static_cast<double>(timedKeys->next + 1) <= now)
        scriptedQueueKey(timedKeys->keys[timedKeys->next++]);
}
double nextKeyTime() {
    return timedKeys->next < timedKeys->keys.size() ? static_cast<double>(timedKeys->next + 1) : -1.0;
}
void notePage(const uint8_t* pixels, int32_t pitch) {
    bool lit = false;
    for (int y = 2 * MENU_STATUS_Y; y < 2 * (MENU_STATUS_Y + 8); ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            lit = lit || pixels[static_cast<ptrdiff_t>(pitch) * y + 4 * x] != 0;
    timedKeys->statusShown.push_back(lit);
}

// Hosting, its line shown at the foot of the list behind "More!"; the online
// screen stops hosting (the line goes) and the player comes back to the list,
// which shows the line as it is now: none.
TEST(MoreScreens, TheListShowsTheConnectionsLineAsItIsWhenComeBackTo) {
    scriptedReset();
    TimedKeys keys;
    keys.keys = {KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ESCAPE, KEY_ESCAPE};
    timedKeys = &keys;
    ScriptedHooks hooks;
    hooks.onTimeAdvanced = keysDue;
    hooks.nextEventTime = nextKeyTime;
    hooks.onPresent = notePage;
    scriptedSetHooks(hooks);
    Screen s;
    s.menu.run = s.run.get();
    s.run->images.groundLayer = createImage(320, 200);
    s.net().role = NetRole::HOST;
    s.net().port = 27960;
    std::string line;
    setNetStatus(s.net(), "Waiting for a player on UDP port 27960");
    takeNetStatusChange(s.net(), line);  // as the start menu took it
    const MenuHooks menuHooks = programMenuHooks(s.menu);
    ASSERT_NE(menuHooks.more, nullptr);
    EXPECT_EQ(menuHooks.more(&s.menu, MenuChoice{}), MenuOutcome::CANCEL);
    destroyImage(s.run->images.groundLayer);
    scriptedSetHooks(ScriptedHooks{});
    EXPECT_EQ(keys.next, keys.keys.size()) << "every key was taken";
    EXPECT_EQ(s.net().role, NetRole::OFFLINE) << "hosting stopped";
    ASSERT_GE(keys.statusShown.size(), 2u);
    EXPECT_TRUE(keys.statusShown.front()) << "the list shows the line at first";
    EXPECT_FALSE(keys.statusShown.back()) << "back on the list, the line as it is now";
}

}  // namespace

// Letting others watch: offered on the host's and the linked screen, the
// watch code with how many watch once it is on, the delay a choice of its
// own; "Watch a race" offline. Race! keeps the focus a host gets on linking.
TEST(OnlineScreen, LettingOthersWatchShowsTheCodeTheCountAndTheDelay) {
    Screen s;
    s.open();
    const auto& items = s.screen.list.items;
    const auto has = [&](const std::string& item) { return std::find(items.begin(), items.end(), item) != items.end(); };
    EXPECT_TRUE(has("Watch a race"));
    s.net().role = NetRole::HOST;
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Stop hosting");
    EXPECT_TRUE(has("Let others watch"));
    linkedHost(s.net(), false);
    buildOnlineScreen(s.screen);
    EXPECT_EQ(s.focused(), "Race!") << "a player has joined";
    s.run->watch.on = true;
    s.run->watch.code = "KTX3M-W7AHP";
    s.run->watch.feed.watchers = 12;
    s.run->watchDelay = 20;
    buildOnlineScreen(s.screen);
    EXPECT_TRUE(s.shows("Watch code: KTX3M-W7AHP, 12 watching"));
    EXPECT_TRUE(has("Watch delay: 20 s"));
    EXPECT_TRUE(has("Stop letting others watch"));
    s.run->watch.on = false;  // nothing to close: it was never opened
}
