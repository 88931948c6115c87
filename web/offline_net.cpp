// Online races in the browser build: a page cannot speak UDP, so there is
// never a connection. These stand in for the network code the menu and the
// shell call (net/), every one as the desktop game behaves when it was
// started without --host or --join; the page itself says that online races
// are for the desktop game.
#include "net/online_race.h"
#include "net/session.h"

NetSession netSession;

void serviceNet() {}
bool netActive() { return false; }
void drawNetStatusLine() {}
bool takeOnlineRace() { return false; }
bool runOnlineRace() { return true; }
OnlineWait waitForOnlineStart(int16_t, int16_t, const std::string&) { return OnlineWait::CANCEL; }
