// The online screen as a new player meets it, built from a session held in
// a given state (no sockets): the host's code on the screen after its
// opponent has left, the hint after a race naming this screen's button,
// the list of races found opening on the first race found, and the host's
// lap count kept after its opponent has left.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "net/session.h"
#include "shell/game.h"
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

}  // namespace
