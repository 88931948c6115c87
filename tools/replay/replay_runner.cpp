// The scripted runner's work: the script parser, the event clock driven by the
// scripted platform's hooks, and the outputs (frames.jsonl, audio.wav, shots).
#include "tools/replay/replay_runner.h"

#include <stb_image_write.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <sstream>
#include <thread>

#include "config/paths.h"
#include "config/player_files.h"
#include "record/frame_json.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"

const char* const REPLAY_USAGE =
    "usage: ravolta-replay SCRIPT OUTDIR\n"
    "       ravolta-replay --record DIR SCRIPT OUTDIR\n"
    "       ravolta-replay --play FILE OUTDIR [SCRIPT]\n"
    "       ravolta-replay --real-time SCRIPT OUTDIR\n"
    "Plays the game over a scripted clock and keyboard and writes OUTDIR/frames.jsonl\n"
    "(one JSON object per race frame: the frame loop's figures and every field of the\n"
    "race), OUTDIR/audio.wav (44,100 Hz stereo 16-bit, from program start) and\n"
    "OUTDIR/NAME.png for each shot. With --record, each race is also written to a\n"
    "recording in DIR, as 'ravolta --record DIR' does. With --play, the recorded race\n"
    "in FILE is played instead, as 'ravolta --play FILE' does, headless, in the replay\n"
    "theatre; a SCRIPT then drives the theatre's keys and takes its shots. With\n"
    "--real-time the timer is held to real time and the player's files (HOME, the XDG\n"
    "folders) are read, for a script that meets the network (a race watched through\n"
    "the settings' online server).\n"
    "\n"
    "SCRIPT has one event a line, TIME ACTION [ARGUMENT]; '#' starts a comment, blank\n"
    "lines are ignored. TIME is seconds of the scripted timer (0 at program start) and\n"
    "never decreases. Actions:\n"
    "  down KEY, up KEY  hold or release KEY (Escape P Up Down Left Right W S A D Enter\n"
    "                    Tab Space Alt, or a letter or digit); down also queues the\n"
    "                    key's typed entry\n"
    "  type TEXT         queue one typed entry per character of TEXT (trailing blanks\n"
    "                    dropped); {Enter} {Tab} {Backspace} {Escape} {Left} {Right}\n"
    "                    {Up} {Down} {Insert} {Delete} {Space} stand for those keys\n"
    "  shot NAME         write NAME.png: the visible page after the first page show at\n"
    "                    or after TIME, or as it stands when the game next waits for\n"
    "                    input without showing a page first\n"
    "  workload SECONDS  every race frame from then on takes that long before pacing\n"
    "  focus out|in      the window loses the keyboard's focus, as to another window:\n"
    "                    every held key is let go and a race pauses; or gets it back\n"
    "                    (no key is held again: take them with down)\n"
    "  quit              close the window\n"
    "  pad N plug GUID NAME        plug pad N (1 to 4) in: a model of that GUID (32\n"
    "                              hexadecimal digits) and name that has no mapping\n"
    "  pad N plug-known GUID NAME  ... a model SDL knows, in its standard layout\n"
    "                              (b0..b14, a0..a5; triggers rest at -32768)\n"
    "  pad N unplug\n"
    "  pad N button B down|up      a raw button (0 to 63)\n"
    "  pad N axis A VALUE          a raw axis (0 to 15) to -32768..32767\n"
    "  pad N hat H WAY             a hat (0 to 3) to centre, up, right, down, left\n"
    "The timer moves only when the game waits: pacing jumps to its deadline, a wait\n"
    "for input jumps to the next event, a race frame adds the workload. When the\n"
    "script has run out the window is closed: at the first wait for input, or once\n"
    "the timer passes the last event's time by more than one frame (0.04 s), so end\n"
    "a race you want to watch for a while with a later event (e.g. quit).\n"
    "Exit status: the game's own; 2 for wrong arguments or a bad script.\n";

namespace {

// ---- the script ----

struct NamedKey {
    const char* name;
    int scancode;
    // The entry queued when the key goes down. H, P, K and M are not hex digits, so each \xff
    // escape ends there and an arrow's entry is two characters long.
    const char* typed;
};

const NamedKey NAMED_KEYS[] = {
    {"Escape", SCAN_ESCAPE, "\x1b"}, {"P", SCAN_P, "p"},          {"Up", SCAN_UP, "\xffH"},
    {"Down", SCAN_DOWN, "\xffP"},    {"Left", SCAN_LEFT, "\xffK"}, {"Right", SCAN_RIGHT, "\xffM"},
    {"W", SCAN_W, "w"},              {"S", SCAN_S, "s"},           {"A", SCAN_A, "a"},
    {"D", SCAN_D, "d"},              {"Enter", 28, "\r"},          {"Tab", 15, "\t"},
    {"Space", 57, " "},              {"Alt", 56, ""},
};

// PC set-1 scancodes of the letters and digits.
int letterScancode(char c) {
    // Codes are consecutive along a keyboard row, so a letter's code is the row's first code plus
    // its position: 'd' is at index 2 of the second row, giving 30 + 2 = 32.
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int firstCodes[] = {16, 30, 44};
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int r = 0; r < 3; ++r) {
        const char* at = std::strchr(rows[r], lower);
        // strchr also finds the terminating null of a row, so a '\0' argument has to be refused
        // separately.
        if (at != nullptr && lower != '\0') return firstCodes[r] + static_cast<int>(at - rows[r]);
    }
    // '1' gives 2 and '9' gives 10; '0' comes after '9', not before '1', hence its own case.
    if (c >= '1' && c <= '9') return 2 + (c - '1');
    if (c == '0') return 11;
    return -1;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    // Equal lengths keep both indexes in range in the loop below.
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Tries the named keys first, ignoring case, then a single letter or digit. "X" gives scancode 44
// + 1 = 45 and the lower-case entry "x". Use the outputs only when it returns true: a failed
// lookup can leave -1 in scancode.
bool parseKey(const std::string& word, int& scancode, std::string& typed) {
    for (const NamedKey& k : NAMED_KEYS) {
        if (equalsIgnoringCase(word, k.name)) {
            scancode = k.scancode;
            typed = k.typed;
            return true;
        }
    }
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
        scancode = letterScancode(word[0]);
        typed = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(word[0]))));
        return scancode >= 0;
    }
    return false;
}

// Holds addresses, not copies, so the table does not need the key strings to be constructed before
// it; they are read only when a script is parsed.
const struct {
    const char* name;
    const std::string* entry;
} BRACED_KEYS[] = {
    {"Enter", &KEY_ENTER},   {"Tab", &KEY_TAB},       {"Backspace", &KEY_BACKSPACE},
    {"Escape", &KEY_ESCAPE}, {"Left", &KEY_LEFT},     {"Right", &KEY_RIGHT},
    {"Up", &KEY_UP},         {"Down", &KEY_DOWN},     {"Insert", &KEY_INSERT},
    {"Delete", &KEY_DELETE},
};

// Appends one entry per character or braced name: "ab{Enter}" gives "a", "b" and KEY_ENTER. Braced
// names must match in case, unlike those in parseKey, and a '}' with no '{' before it is an
// ordinary character. On failure, entries keeps what came before the fault.
bool parseTypedText(const std::string& text, std::vector<std::string>& entries,
                    std::string& error) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            entries.emplace_back(1, text[i]);
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) {
            error = "'{' without '}'";
            return false;
        }
        const std::string name = text.substr(i + 1, close - i - 1);
        bool found = false;
        // Gives a way to type a blank at the end of a line, where parseLine trims plain ones.
        if (name == "Space") {
            entries.emplace_back(" ");
            found = true;
        }
        for (const auto& k : BRACED_KEYS) {
            if (!found && name == k.name) {
                entries.push_back(*k.entry);
                found = true;
            }
        }
        if (!found) {
            error = "unknown key {" + name + "}";
            return false;
        }
        // Leaves i on the closing brace, and the loop's ++i then steps past it.
        i = close;
    }
    return true;
}

bool parseNumber(const std::string& word, double& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end test refuses "1.5x". It does
    // accept "inf" and "nan", which isfinite refuses.
    return end == word.c_str() + word.size() && std::isfinite(value);
}

std::string trimRight(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
    return s.substr(0, n);
}

bool parseInteger(const std::string& word, int low, int high, int& value) {
    double number = 0;
    if (!parseNumber(word, number) || number != std::floor(number) || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

// "pad N ...": what follows the word pad.
bool parsePadEvent(std::istringstream& words, ReplayEvent& event, std::string& error) {
    std::string number, what, input, value;
    words >> number >> what;
    event.action = ReplayAction::Pad;
    if (!parseInteger(number, 1, 4, event.pad)) return error = "bad pad number '" + number + "' (1 to 4)", false;
    if (what == "plug" || what == "plug-known") {
        event.padAction = what == "plug" ? PadAction::Plug : PadAction::PlugKnown;
        words >> event.guid >> std::ws;
        std::getline(words, event.name);
        if (event.guid.size() != 32 || event.guid.find_first_not_of("0123456789abcdef") != std::string::npos)
            return error = "bad pad GUID '" + event.guid + "' (32 small hexadecimal digits)", false;
        if (event.name.empty()) return error = "a pad plugged in needs a name", false;
        return true;
    }
    if (what == "unplug") {
        event.padAction = PadAction::Unplug;
    } else if (what == "button") {
        event.padAction = PadAction::Button;
        words >> input >> value;
        if (!parseInteger(input, 0, 63, event.input)) return error = "bad pad button '" + input + "'", false;
        if (value != "down" && value != "up") return error = "a pad button goes down or up", false;
        event.value = value == "down" ? 1 : 0;
    } else if (what == "axis") {
        event.padAction = PadAction::Axis;
        words >> input >> value;
        if (!parseInteger(input, 0, 15, event.input)) return error = "bad pad axis '" + input + "'", false;
        if (!parseInteger(value, -32768, 32767, event.value)) return error = "bad axis value '" + value + "'", false;
    } else if (what == "hat") {
        event.padAction = PadAction::Hat;
        words >> input >> value;
        if (!parseInteger(input, 0, 3, event.input)) return error = "bad pad hat '" + input + "'", false;
        const char* const WAYS[] = {"centre", "up", "right", "", "down", "", "", "", "left"};
        event.value = -1;
        for (int way = 0; way < 9; ++way)
            if (WAYS[way][0] != '\0' && value == WAYS[way]) event.value = way;
        if (event.value < 0) return error = "bad hat way '" + value + "'", false;
    } else {
        return error = "unknown pad action '" + what + "'", false;
    }
    std::string extra;
    if (words >> extra) return error = "unexpected '" + extra + "'", false;
    return true;
}

bool parseLine(const std::string& raw, ReplayEvent& event, bool& isEvent, std::string& error) {
    std::string line = raw;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trimRight(line);
    size_t pos = line.find_first_not_of(" \t");
    isEvent = pos != std::string::npos;
    if (!isEvent) return true;

    auto nextWord = [&](std::string& word) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) {
            word.clear();
            return;
        }
        const size_t end = line.find_first_of(" \t", pos);
        word = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? line.size() : end;
    };
    std::string timeWord, action, argument, extra;
    nextWord(timeWord);
    if (!parseNumber(timeWord, event.time) || event.time < 0.0) {
        error = "bad time '" + timeWord + "'";
        return false;
    }
    nextWord(action);
    if (action == "pad") {
        std::istringstream words(line.substr(pos));
        return parsePadEvent(words, event, error);
    }
    if (action == "type") {
        // The text is the rest of the line after one separating blank.
        const std::string text = pos < line.size() ? line.substr(pos + 1) : "";
        event.action = ReplayAction::Type;
        if (!parseTypedText(text, event.entries, error)) return false;
        if (event.entries.empty()) {
            error = "type without text";
            return false;
        }
        return true;
    }
    nextWord(argument);
    nextWord(extra);
    if (!extra.empty()) {
        error = "unexpected '" + extra + "'";
        return false;
    }
    if (action == "down" || action == "up") {
        event.action = action == "down" ? ReplayAction::Down : ReplayAction::Up;
        std::string typed;
        if (!parseKey(argument, event.scancode, typed)) {
            error = "unknown key '" + argument + "'";
            return false;
        }
        if (event.action == ReplayAction::Down && !typed.empty()) event.entries.push_back(typed);
    } else if (action == "shot") {
        event.action = ReplayAction::Shot;
        if (argument.empty() ||
            argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-.") != std::string::npos ||
            argument[0] == '.') {
            error = "bad shot name '" + argument + "' (letters, digits, _ - . only)";
            return false;
        }
        event.name = argument;
    } else if (action == "workload") {
        event.action = ReplayAction::Workload;
        if (!parseNumber(argument, event.seconds) || event.seconds < 0.0) {
            error = "bad workload '" + argument + "'";
            return false;
        }
    } else if (action == "focus") {
        event.action = ReplayAction::Focus;
        if (argument != "out" && argument != "in") {
            error = "focus takes out or in, not '" + argument + "'";
            return false;
        }
        event.focused = argument == "in";
    } else if (action == "quit") {
        event.action = ReplayAction::Quit;
        if (!argument.empty()) {
            error = "quit takes no argument";
            return false;
        }
    } else {
        error = "unknown action '" + action + "'";
        return false;
    }
    return true;
}

// ---- the run ----

struct ReplayRun {
    bool realTime = false;
    std::chrono::steady_clock::time_point startedAt;
    std::vector<ReplayEvent> events;
    int padIds[5] = {};  // the scripted platform's id of each pad of the script
    // Index of the first event not yet applied. It only grows, and equals events.size() when the
    // script has run out.
    size_t nextEvent = 0;
    double lastEventTime = 0.0;
    std::string outDir;
    // Shots whose time has come, held until the next page show, wait for input or end of the run.
    std::vector<std::string> pendingShots;
    std::vector<uint8_t> visiblePage;  // RGB copy of the last page shown
    FILE* framesFile = nullptr;
    ReplayOutcome* outcome = nullptr;
    void (*frameProbe)(const ReplayFrame& frame, const RaceFrameReport& report) = nullptr;
    bool quitWhenScriptEnds = true;
};

// The scripted hooks take no context argument, so they reach the current run through this pointer.
// It points at a local of runReplay and is cleared before that returns.
ReplayRun* run = nullptr;

void writeShot(const std::string& name) {
    const std::string file = name + ".png";
    const std::string path = (std::filesystem::path(run->outDir) / file).string();
    std::vector<uint8_t> rgb = run->visiblePage;
    if (rgb.empty()) rgb.assign(3 * SCREEN_WIDTH * SCREEN_HEIGHT, 0);  // nothing shown yet
    stbi_write_png(path.c_str(), SCREEN_WIDTH, SCREEN_HEIGHT, 3, rgb.data(), 3 * SCREEN_WIDTH);
    run->outcome->shotsWritten.push_back(file);
}

// Takes every waiting shot from the same visiblePage, so two shots that fall due before one page
// show get the same picture.
void writePendingShots() {
    for (const std::string& name : run->pendingShots) writeShot(name);
    run->pendingShots.clear();
}

void applyPadEvent(const ReplayEvent& e) {
    int& id = run->padIds[e.pad];
    switch (e.padAction) {
        case PadAction::Plug:
        case PadAction::PlugKnown:
            if (id != 0) scriptedUnplugPad(id);
            id = scriptedPlugPad(e.guid, e.name, e.padAction == PadAction::PlugKnown);
            break;
        case PadAction::Unplug:
            scriptedUnplugPad(id);
            id = 0;
            break;
        case PadAction::Button: scriptedSetPadButton(id, e.input, e.value != 0); break;
        case PadAction::Axis: scriptedSetPadAxis(id, e.input, e.value); break;
        case PadAction::Hat: scriptedSetPadHat(id, e.input, e.value); break;
    }
}

void applyEvent(const ReplayEvent& e) {
    switch (e.action) {
        case ReplayAction::Down:
            scriptedSetKeyHeld(e.scancode, true);
            break;
        case ReplayAction::Up:
            scriptedSetKeyHeld(e.scancode, false);
            break;
        case ReplayAction::Type:
            break;
        case ReplayAction::Shot:
            run->pendingShots.push_back(e.name);
            break;
        case ReplayAction::Workload:
            scriptedSetWorkload(e.seconds);
            break;
        case ReplayAction::Focus:
            scriptedSetFocus(e.focused);
            break;
        case ReplayAction::Quit:
            scriptedRequestQuit();
            break;
        case ReplayAction::Pad:
            applyPadEvent(e);
            break;
    }
    for (const std::string& entry : e.entries) scriptedQueueKey(entry);
}

void onTimeAdvanced(double now) {
    if (run->realTime)
        std::this_thread::sleep_until(run->startedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(now)));
    while (run->nextEvent < run->events.size() && run->events[run->nextEvent].time <= now)
        applyEvent(run->events[run->nextEvent++]);
    // A race never waits for input, so it ends one frame after the script does.
    if (run->quitWhenScriptEnds && run->nextEvent == run->events.size() &&
        now > run->lastEventTime + FRAME_PERIOD)
        scriptedRequestQuit();
}

double nextEventTime() {
    // Asked only when the game is about to wait for input: a shot that fell due
    // since the last page show shows the screen as it stands.
    writePendingShots();
    const double next = run->nextEvent < run->events.size() ? run->events[run->nextEvent].time : -1.0;
    if (run->realTime && next >= 0) return std::min(next, scriptedTime() + 0.005);
    return next;
}

// Repacks 32-bit pixels as the three-byte RGB that stbi_write_png takes. Red is in bits 16 to 23,
// green in 8 to 15 and blue in 0 to 7, and the top byte is dropped: 0x00FF8000 becomes 255, 128,
// 0.
void onPresent(const uint8_t* pixels, int32_t pitch) {
    std::vector<uint8_t>& rgb = run->visiblePage;
    rgb.resize(3 * SCREEN_WIDTH * SCREEN_HEIGHT);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(pitch) * y;
        uint8_t* out = rgb.data() + 3 * SCREEN_WIDTH * y;
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            uint32_t c;
            // memcpy reads the pixel without requiring the row to be aligned for a uint32_t.
            std::memcpy(&c, row + 4 * x, 4);
            out[3 * x] = static_cast<uint8_t>(c >> 16);
            out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(c);
        }
    }
    // Must follow the copy, so that a shot that is due gets this page and not the one before it.
    writePendingShots();
}

void onRaceFrame(void*, const RaceFrameReport& report) {
    ReplayFrame f;
    f.frame = report.race->frameCounter;
    f.time = scriptedTime();
    f.audioClock = report.audioClock;
    f.soundFrames = report.soundFrames;
    f.rivalSoundPan = report.run->sound.rivalSoundPan;
    f.rivalSoundVolume = report.run->sound.rivalSoundVolume;
    f.race = *report.race;
    f.names = report.session->names;
    if (run->framesFile != nullptr) {
        const std::string line = replayFrameJson(f) + "\n";
        std::fwrite(line.data(), 1, line.size(), run->framesFile);
    }
    run->outcome->frames.push_back(f);
    if (run->frameProbe != nullptr) run->frameProbe(run->outcome->frames.back(), report);
}

// Appends the low byte first whatever the machine's byte order: 44100 is 0xAC44, so with bytes = 4
// it appends 44 AC 00 00 in hex.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    std::string header = "RIFF";
    // The RIFF size counts what follows its own field: 4 bytes for "WAVE", 24 for the format
    // chunk, 8 for the data chunk's heading, together 36, and then the samples.
    putLe(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    putLe(header, 16, 4);
    putLe(header, 1, 2);          // PCM
    putLe(header, 2, 2);          // stereo
    putLe(header, 44100, 4);
    putLe(header, 44100 * 4, 4);  // bytes per second
    putLe(header, 4, 2);          // bytes per frame
    // Bits per sample, which agrees with the 4 bytes per frame above: two channels of 2 bytes.
    putLe(header, 16, 2);
    header += "data";
    putLe(header, dataBytes, 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(header.data(), 1, header.size(), f);
    for (int16_t s : samples) {
        // Split by hand so that the file is little-endian on any machine: -2 is written as FE FF.
        const uint8_t bytes[2] = {static_cast<uint8_t>(s & 0xFF),
                                  static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF)};
        std::fwrite(bytes, 1, 2, f);
    }
    // fclose writes out what is still buffered, so its result can show a failure that the fwrite
    // calls did not.
    return std::fclose(f) == 0;
}

}  // namespace

// Stops at the first bad line, with the events before it left in the vector. Equal times are
// allowed and keep their script order. The order checked here is what lets onTimeAdvanced stop at
// the first event still to come and runReplay take the last event's time as the script's end.
bool parseReplayScript(const std::string& text, std::vector<ReplayEvent>& events,
                       std::string& error) {
    events.clear();
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    double lastTime = 0.0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message matches the line in the
        // file.
        ++lineNumber;
        // A new event for each line, since parseLine adds to its entries and would otherwise carry
        // over those of the line before.
        ReplayEvent event;
        bool isEvent = false;
        std::string why;
        if (!parseLine(line, event, isEvent, why)) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        if (!isEvent) continue;
        if (event.time < lastTime) {
            error = "line " + std::to_string(lineNumber) + ": time goes back";
            return false;
        }
        lastTime = event.time;
        events.push_back(std::move(event));
    }
    return true;
}

std::string replayFrameJson(const ReplayFrame& f) {
    const FrameFigures figures{f.frame, f.time, f.audioClock, f.soundFrames, f.rivalSoundPan, f.rivalSoundVolume};
    return raceFrameJson(figures, f.race, f.names);
}

ReplayOutcome runReplay(const std::string& scriptText, const std::string& outDir,
                        const ReplayOptions& options) {
    ReplayOutcome outcome;
    ReplayRun state;
    if (!parseReplayScript(scriptText, state.events, outcome.error)) {
        outcome.status = 2;
        return outcome;
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    const std::string framesPath = (std::filesystem::path(outDir) / "frames.jsonl").string();
    state.framesFile = std::fopen(framesPath.c_str(), "w");
    if (state.framesFile == nullptr) {
        outcome.status = 2;
        outcome.error = "cannot write " + framesPath;
        return outcome;
    }
    state.outDir = outDir;
    state.outcome = &outcome;
    state.frameProbe = options.frameProbe;
    state.realTime = options.realTime;
    state.startedAt = std::chrono::steady_clock::now();
    // A recording played without a script plays to its end.
    state.quitWhenScriptEnds = options.playFile.empty() || !state.events.empty();
    state.lastEventTime = state.events.empty() ? 0.0 : state.events.back().time;
    run = &state;

    scriptedReset();
    ScriptedHooks hooks;
    hooks.onTimeAdvanced = onTimeAdvanced;
    hooks.nextEventTime = nextEventTime;
    hooks.onPresent = onPresent;
    scriptedSetHooks(hooks);
    if (options.playerFiles) startPlayerFiles(CommandLine{});
    while (state.nextEvent < state.events.size() && state.events[state.nextEvent].time <= 0.0)
        applyEvent(state.events[state.nextEvent++]);

    ProgramOptions program;
    program.recordDir = options.recordDir;
    program.ghost = options.ghost;
    program.hooks.onRaceFrame = onRaceFrame;
    // With the player's files, the theatre's folder is the player's, as the game's entry has it.
    if (options.playerFiles && !dataFolderPath().empty()) program.theatreFolder = dataFolderPath() + "/recordings";
    // Every run is a fresh program: the program keeps nothing between runs.
    outcome.status = options.playFile.empty() ? runGame(program) : playRecordingFile(options.playFile, program);
    outcome.endTime = scriptedTime();

    writePendingShots();
    std::fclose(state.framesFile);
    scriptedSetHooks(ScriptedHooks{});
    run = nullptr;
    const std::string wavPath = (std::filesystem::path(outDir) / "audio.wav").string();
    if (!writeWav(wavPath, scriptedAudio()) && outcome.error.empty())
        outcome.error = "cannot write " + wavPath;
    return outcome;
}
