// The scripted runner: reads a script of timed input, plays the game over the
// scripted platform and writes what it did (frames.jsonl, audio.wav, shots).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/game.h"
#include "sim/race.h"

enum class ReplayAction { Down, Up, Type, Shot, Workload, Focus, Quit, Pad };
enum class PadAction { Plug, PlugKnown, Unplug, Button, Axis, Hat };

struct ReplayEvent {
    double time = 0.0;
    ReplayAction action = ReplayAction::Quit;
    int scancode = 0;                  // down, up
    std::vector<std::string> entries;  // typed entries queued (down, type)
    std::string name;                  // shot; pad plug: the pad's name
    double seconds = 0.0;              // workload
    bool focused = true;               // focus: in (true) or out
    // pad: the script's number of the pad, what happens, to which input
    int pad = 0;
    PadAction padAction = PadAction::Plug;
    int input = 0;
    int value = 0;     // button 1 down / 0 up, an axis's value, a hat's directions
    std::string guid;  // plug
};

// Parses a whole script. On a fault returns false with a message naming the
// line in error.
bool parseReplayScript(const std::string& text, std::vector<ReplayEvent>& events,
                       std::string& error);

// One line of frames.jsonl, kept in memory as well for callers in-process:
// the frame loop's figures and the whole race after the frame.
struct ReplayFrame {
    int32_t frame = 0;  // the frame counter after the frame
    double time = 0.0;
    double audioClock = 0.0;
    int32_t soundFrames = 0;
    double rivalSoundPan = 0.0;
    double rivalSoundVolume = 0.0;
    Race race;
    RaceNames names;
    const CarState& car1() const { return race.cars[0]; }
    const CarState& car2() const { return race.cars[1]; }
};

struct ReplayOutcome {
    int status = 0;     // the game's exit status, or 2 for a bad script or outdir
    std::string error;  // set when status is 2 for those reasons
    std::vector<ReplayFrame> frames;
    std::vector<std::string> shotsWritten;  // file names, in the order written
    double endTime = 0.0;                   // scripted timer when the game ended
};

struct ReplayOptions {
    std::string recordDir;  // record every race there, as the game's --record does
    std::string playFile;   // play this recording instead of the game's menu and races
    const GhostLap* ghost = nullptr;  // the lap time trials race, as the game's --ghost gives it
    // Start the player's files (of HOME and the XDG folders) once the
    // platform is reset, as the game's entry does: settings, pads' mappings
    // and records read and applied, and every change written.
    bool playerFiles = false;
    // The scripted clock held to real time, for a script that meets the
    // network (a race watched through a server): it never runs ahead of
    // the clock on the wall, and a wait for input moves it a little at a time.
    bool realTime = false;
    // Runs after each race frame is recorded, so that a test can look at the
    // race in the middle of a run.
    void (*frameProbe)(const ReplayFrame& frame, const RaceFrameReport& report) = nullptr;
};

// The script drives the game (or, with playFile, the played recording: the
// replay theatre's keys).
ReplayOutcome runReplay(const std::string& scriptText, const std::string& outDir,
                        const ReplayOptions& options = ReplayOptions{});

// The JSON object of one frame, as written to frames.jsonl (no newline).
std::string replayFrameJson(const ReplayFrame& frame);

extern const char* const REPLAY_USAGE;
