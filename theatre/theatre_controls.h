// The replay theatre's controls: what each key does to a playback (pause,
// single frames, fast forward, jumps, the progress bar), the state they
// leave it in, and the strip they are shown in at the foot of the page. Its
// times are the race clock's, as the recording's frames read it. Pure over
// numbers, those frames' inputs and the work page; the frame loop reads the
// keys, moves the race and paces it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/base/graphics.h"
#include "theatre/replay_seek.h"

constexpr double THEATRE_JUMP_SECONDS = 10.0;  // of the race clock
constexpr int32_t THEATRE_FASTEST = 8;       // 1x, 2x, 4x, 8x
// The controls show this long after the start and after every key, and all
// the time while the playback stands still.
constexpr double THEATRE_CONTROLS_SECONDS = 3.0;
// At the end the last frame stays up this long, then the theatre closes by
// itself, unless a key is pressed meanwhile.
constexpr double THEATRE_END_SECONDS = 3.0;
// A race watched live plays this far behind the newest frame it has (half
// a second), so that frames coming in bursts play evenly; "Back to live"
// goes there.
constexpr size_t THEATRE_LIVE_MARGIN = 13;

enum class TheatreKey {
    NONE,
    PLAY_PAUSE,     // P, Space
    FRAME_BACK,     // ,
    FRAME_FORWARD,  // .
    BACK_10,        // Left: 10 s of the race back
    FORWARD_10,     // Right
    FASTER,         // Up
    SLOWER,         // Down
    TO_TENTH,       // 0 .. 9: that many tenths of the race's time along the bar
    BAR_BACK,       // [: a hundredth of the race's time back
    BAR_FORWARD,    // ]: a hundredth on
    SHOW_HIDE,      // H
    TO_LIVE,        // L: a race watched live, back to its live point
    LEAVE,          // Escape (typed: a tap between two frames counts too)
};

struct TheatreCommand {
    TheatreKey key = TheatreKey::NONE;
    int tenth = 0;  // TO_TENTH
};

// The command of a typed-key entry (NONE for any other key).
TheatreCommand theatreCommandOf(const std::string& typed);

struct TheatreControls {
    ReplayFrames frames;    // the recording's, for the race clock along it
    bool cut = false;       // the recording stops short of the race's end
    bool paused = false;
    int32_t speed = 1;
    bool hidden = false;           // H: the picture alone
    double showUntil = 0;          // timer reading until which the controls show
    bool endReached = false;       // stopped at the end by playing up to it
    double endReachedAt = 0;       // timer reading then; no key since
    bool redraw = true;            // the frame must be shown again (paused)
    // A race watched as it is run: its frames grow, its end is the live
    // point (reached, it waits there for more), until the race is over.
    bool live = false;
    bool waitingForLive = false;
    std::string note;  // what the strip says of the watching (the delay)
};

void startTheatre(TheatreControls& controls, const ReplayFrames& frames, bool cut, double now);

// Applies a command to a playback that stands at frame `at`; returns the
// frame it is to stand at (the same one when the command does not move it).
// A jump lands on the frame nearest the race time it aims at, and moves at
// least a frame.
size_t applyTheatreCommand(TheatreControls& controls, const TheatreCommand& command, size_t at, double now);

// A playing playback has run up to frame `at`: at the end it stops there,
// and closes by itself a while later.
void noteTheatreFrame(TheatreControls& controls, size_t at, double now);

// A live playback caught up with the frames it has: it stands still until
// there are THEATRE_LIVE_MARGIN more to play.
bool theatreWaitsForLive(TheatreControls& controls, size_t at);
// The frame "Back to live" goes to.
size_t theatreLivePoint(const TheatreControls& controls);

// The end's last frame has been up long enough, with no key since.
bool theatreTimedOut(const TheatreControls& controls, double now);

// The sound follows only a playback at its own pace.
bool theatreHeard(const TheatreControls& controls);

// How a race time reads on the strip: "1:23.40", minutes, seconds and
// hundredths, cut short as the display's own time is.
std::string theatreTime(double seconds);

// The strip at the foot of the work page: the position and length, the
// progress bar with a mark at every tenth, the speed or "PAUSED", the keys,
// and at the end what the end is. `backing` (640 x 40, black) is blended under it.
void drawTheatreControls(const TheatreControls& controls, size_t at, double now, const Image* backing);
// The keys, as the strip shows them (live: with L, without H).
extern const char* const THEATRE_KEYS_LINE;
extern const char* const THEATRE_LIVE_KEYS_LINE;
