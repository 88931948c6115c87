// The platform seam: keyboard, pads, timer, pointer, audio output and the
// window.
// Two implementations are linked in its place: the SDL backend (platform_sdl_*.cpp) for the game
// and platform_scripted.cpp (fake clock, scripted keys, captured audio) for
// tests and the replay runner. Nothing above this seam knows which one runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/pad_mapping.h"

// PC set-1 scancodes the game polls.
constexpr int SCAN_ESCAPE = 1;
constexpr int SCAN_W = 17;
constexpr int SCAN_P = 25;
constexpr int SCAN_A = 30;
constexpr int SCAN_S = 31;
constexpr int SCAN_D = 32;
constexpr int SCAN_UP = 72;
constexpr int SCAN_LEFT = 75;
constexpr int SCAN_RIGHT = 77;
constexpr int SCAN_DOWN = 80;
constexpr int SCAN_F12 = 88;  // the screenshot key: never held for the game

// The keys a player drives with, as scancodes: player 1's arrows and player
// 2's W, S, A, D unless the settings change them.
struct DrivingKeys {
    int throttle, brake, left, right;
};
inline constexpr DrivingKeys DEFAULT_DRIVING_KEYS[2] = {{SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT},
                                                        {SCAN_W, SCAN_S, SCAN_A, SCAN_D}};

// Typed-key entries: one character, or character 255 and a code.
inline const std::string KEY_ENTER = "\r";
inline const std::string KEY_TAB = "\t";
inline const std::string KEY_BACKSPACE = "\b";
inline const std::string KEY_ESCAPE = "\x1b";
inline const std::string KEY_RIGHT = "\xffM";
inline const std::string KEY_LEFT = "\xffK";
inline const std::string KEY_UP = "\xffH";
inline const std::string KEY_DOWN = "\xffP";
inline const std::string KEY_INSERT = "\xffR";
inline const std::string KEY_DELETE = "\xffS";
// A tap on the picture (a touch screen's): character 255, 254, then the
// tapped region's number + 1, or 0 for a tap outside every region. Other
// readers see a key they do not know, and ignore it.
inline std::string tapEntry(int32_t target) {
    return std::string{'\xff', '\xfe', static_cast<char>(target < 0 ? 0 : target + 1)};
}
// The region a tap entry picked, -1 for a tap outside them, -2 for any other key.
inline int32_t tappedTarget(const std::string& key) {
    if (key.size() != 3 || key[0] != '\xff' || key[1] != '\xfe') return -2;
    return static_cast<int32_t>(static_cast<uint8_t>(key[2])) - 1;
}

// PlaySoundA flags.
constexpr uint32_t SND_SYNC = 0x0000;
constexpr uint32_t SND_ASYNC = 0x0001;
constexpr uint32_t SND_MEMORY = 0x0004;
constexpr uint32_t SND_LOOP = 0x0008;
constexpr uint32_t SND_NOSTOP = 0x0010;

// Window. Opening fails only when no window can be had at all.
bool platformOpenScreen(int32_t width, int32_t height, bool fullScreen);
int32_t platformDesktopDepth();
// The visible page changed. changedRows, when given, holds one flag a row:
// nonzero where the row may differ from the page's content at its previous
// present; without it every row may have changed. The page stays in place
// until the next present: the window may repaint from it.
void platformPresent(const uint8_t* pixels, int32_t pitch, const uint8_t* changedRows = nullptr);

// How the picture is shown, from the player's settings; set before the
// window opens. None of it changes what the game draws.
struct ScreenOptions {
    int32_t windowScale = 0;  // a window's size in multiples of 640 x 400; 0: the largest that fits
    bool classicShape = false;  // 640 x 400 shown in the 4:3 shape of 640 x 480, kept crisp
};
void platformSetScreenOptions(const ScreenOptions& options);
bool platformFullScreen();  // now, after any Alt+Enter
// Full screen or a window now, as Alt+Enter switches it (where the platform
// can: a page goes full screen only shortly after a key or a click).
void platformSetFullScreen(bool full);

// Engine sound volume where samples leave for the device (saturating); the
// sound memory itself is never scaled. 100 and not muted: as written.
void platformSetVolume(int32_t percent, bool muted);

// Keyboard.
bool isKeyHeld(int scancode);  // false above 127
// The players' driving keys, which a pad presses for its player.
void platformSetDrivingKeys(const DrivingKeys keys[2]);
// Whether player 1's or 2's pad holds one of that player's driving keys now.
bool padHoldsDrivingKeys(int player);
// True once for each press of the screenshot key (F12) since the last call.
// That key is neither held nor typed for the game.
bool takeScreenshotRequest();
std::string readTypedKey();    // "" when the queue is empty; also pumps events

// A key pressed (not repeated), for choosing a driving key: its set-1
// scancode (0 for a key the game cannot read; F12 too) and whether Alt was
// held. The platform keeps the last few; whoever listens takes them.
struct KeyPress {
    int32_t scancode = 0;
    bool withAlt = false;
};
bool platformTakeKeyPress(KeyPress& press);  // false when none waits; also pumps events

// Pads. Each pad plugged in has an id of its own while it stays plugged in.
struct PadInfo {
    int32_t id = -1;
    std::string name;
    std::string guid;     // the pad model: 32 hexadecimal digits
    int32_t player = 0;   // 1 or 2; 0 while it waits for a player, or is not set up
    bool mapped = false;  // its buttons mean something to the game
};
std::vector<PadInfo> platformPads();
// The pad model's mapping in SDL's format, as the pads of that model follow
// it now; "" for a model nothing maps.
std::string platformPadMapping(const std::string& guid);
// The mapping the model had of the platform itself, before any change; ""
// for a model the platform does not know.
std::string platformOwnPadMapping(const std::string& guid);
// From now on the pads of the mapping's model follow it; a pad that was not
// set up becomes a player's. False for a mapping the platform refuses.
bool platformSetPadMapping(const std::string& mapping);
// A raw input pushed on a pad (a button, a hat, an axis as axisPushed of
// pad_mapping.h says), for remapping. The platform keeps the last few.
struct PadPress {
    int32_t padId = -1;
    PadSource source;
};
bool platformTakePadPress(PadPress& press);  // false when none waits
// How far the stick must move before it steers, in percent of its travel.
void platformSetPadDeadZone(int32_t percent);

// Timer: seconds since a fixed origin, sub-millisecond.
double timerSeconds();

void hidePointer();

// The regions of the screen (640 x 400 pixels) a tap picks while a screen
// waits for keys, numbered in order; count 0 when none. A text field's region
// brings the machine's own keyboard up where it has one on the screen.
struct TapTarget {
    int16_t left, top, right, bottom;  // right and bottom excluded
    bool textField;
};
constexpr int32_t MOST_TAP_TARGETS = 64;
void platformSetTapTargets(const TapTarget* targets, int32_t count);

// True while the picture is out of the player's sight (a browser page in a
// tab behind another): a race at this keyboard pauses.
bool screenHidden();

// Audio output: loops an in-memory RIFF/WAVE image, re-reading the samples on
// every pass. Returns false when refused (a sound already plays) or failed.
bool PlaySoundA(const void* sound, const void* module, uint32_t flags);
// The next looping start begins its first pass at this data frame, not 0.
void setPlaybackStartFrame(int32_t frame);
// The data frame the looping playback takes next (0 .. frame count - 1), or
// -1 when nothing plays. A player that takes its frames in blocks reports the
// frame after the last block it took, which may not have been heard yet.
int32_t playbackFrame();
// Held around each batch of writes into a playing sound's samples.
void lockAudio();
void unlockAudio();

// Waits. Both give the processor away; neither reads keys for the game.
// Frame pacing: returns once timerSeconds() - since >= period, reading the
// timer itself; sleeps until shortly before, then polls.
void waitForElapsed(double since, double period);
// The same wait, woken early when the descriptor `fd` (a socket) has
// something to read: true then, false once the period is over (at once when
// it is, or the window is closing). A negative fd waits as waitForElapsed.
bool waitForElapsedOrReadable(double since, double period, int fd);
void idleWait();  // a poll found nothing to do: sleep a moment, pump events
// Waiting on something outside the game (the network answering): gives the
// processor (and, in a page, the browser) away for `seconds` of real time
// and moves nothing of the game's own clock, scripted or not.
void waitForOutside(double seconds);

// Online races where the machine itself decides the way, as the web page
// does (its one server, by WebSocket): that server's name, "" where the
// player's settings name one (the desktop); and where a player joins the
// race hosted under `code` in one step (the page's own address with the
// code in it; "" on the desktop, where the code is typed).
std::string platformOnlineServer();
std::string joinLinkFor(const std::string& code);

// A window close (or the end of a script) asks the game to end.
bool quitRequested();
// Called first thing in the program: SIGTERM and SIGINT then ask the game
// to end as a closed window does, and end it anyway where it cannot get
// round to that (blocked before it ever asked, or for a few seconds after).
void endOnSignals();

// Called by the shell after every race frame: a race is on (pads then drive
// instead of typing menu keys).
void raceFrameDone();
