// The web build's stand-in for the network code (net/ is not compiled into
// it): a page cannot send or receive UDP, so there is never a connection.
// Each function the program calls answers as the desktop game does with no
// connection, and every way of making one is refused with the same words,
// put on the connection's status line (which the menu's screens show) and
// on standard error (the page's console): online races are not available
// in the browser. The program's screens need not know the page exists. A
// function the program comes to call that is missing here fails the web
// build's link, never the page at run time.
#include <cstdio>
#include <string>

#include "net/online_race.h"
#include "net/session.h"
#include "shell/base/platform.h"

namespace {

// The status line has room for 39 characters; standard error says it whole.
constexpr const char* NOT_IN_THE_BROWSER_STATUS = "Online: not available in the browser";
constexpr const char* NOT_IN_THE_BROWSER = "Online races are not available in the browser: they need the desktop game.";

bool refuseConnection(NetSession& session) {
    std::fprintf(stderr, "ravolta: %s\n", NOT_IN_THE_BROWSER);
    setNetStatus(session, NOT_IN_THE_BROWSER_STATUS);
    return false;
}

}  // namespace

// ---- the connection (net/session.h) ----

void setNetStatus(NetSession& session, const std::string& line) {
    session.statusLine = line;
    session.statusChanged = true;
}

bool takeNetStatusChange(NetSession& session, std::string& line) {
    if (!session.statusChanged) return false;
    session.statusChanged = false;
    line = session.statusLine;
    return true;
}

bool startHosting(NetSession& session, uint16_t, const std::string&, bool) { return refuseConnection(session); }
bool startJoining(NetSession& session, const std::string&, uint16_t, const std::string&) {
    return refuseConnection(session);
}
bool netJoinCodeFrom(const std::string& typed, std::string& code) {
    code = typed;
    return true;  // refused with the others when joined
}
void stopNet(NetSession&) {}
bool netActive(const NetSession&) { return false; }
void leavePeer(NetSession&) {}
void serviceNet(NetSession&) {}
void setNetPlayerName(NetSession&, const std::string&) {}
uint32_t netRoundTripMs(const NetSession&) { return 0; }
bool netRoundTripMeasured(const NetSession&) { return false; }
bool startLookingForRaces(NetSession& session) { return refuseConnection(session); }
void stopLookingForRaces(NetSession&) {}
const std::vector<FoundRace>& racesFound(const NetSession&) {
    static const std::vector<FoundRace> none;
    return none;
}

// ---- online races (net/online_race.h) ----

OnlineWait waitForOnlineStart(NetSession& session, int16_t, int16_t, const std::string&, float, const std::string&,
                              NetMessage&, void (*)(void*, const std::string&), void*) {
    refuseConnection(session);
    return OnlineWait::CANCEL;
}

void serviceNetOutsideRace(NetSession&) {}

// Never reached without a connection; a race of nothing but defaults.
Race agreedOnlineRace(const NetMessage&) { return Race{}; }
RaceNames agreedOnlineNames(const NetMessage&) { return RaceNames{}; }

bool beginOnlineRace(OnlineRace& online, NetSession& session, Race&) {
    online.net = &session;
    refuseConnection(session);
    return false;
}
void serviceOnlineRace(OnlineRace& online) { online.over = true; }
void endOnlineRaceHere(OnlineRace& online) { online.over = true; }
bool pauseOnlineIfAsked(OnlineRace&, bool) { return true; }
WindowWait waitForOnlineWindow(OnlineRace& online, bool) {
    online.over = true;
    return WindowWait::OVER;
}
FrameInput advanceOnlineRace(OnlineRace&, const DrivingInput&) { return FrameInput{}; }
double onlineFrameStretch(OnlineRace&) { return 0.0; }
void paceOnlineFrame(OnlineRace&, double since, double period) { waitForElapsed(since, period); }
void finishOnlineRace(OnlineRace&) {}
