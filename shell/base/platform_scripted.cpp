// The scripted platform: the same seam as the SDL backend, driven by tests
// and the replay runner instead of a machine. Time moves only when the game
// waits or a test says so; the looping sound is "played" by reading the ring
// as the clock passes, exactly one frame per 1/44,100 s unless a test gives
// the player a clock of its own or has it read in blocks.
#include "shell/base/platform_scripted.h"

#include <poll.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "shell/base/last_presses.h"
#include "shell/base/pad_input.h"
#include "shell/base/platform.h"
#include "shell/base/wave_image.h"

namespace {

constexpr double AUDIO_RATE = 44100.0;

struct PlayingSound {
    const uint8_t* data = nullptr;  // first sample byte of the data chunk
    uint32_t frameCount = 0;
    uint32_t position = 0;
    bool playing = false;
    bool loop = true;
};

// A pad plugged in: its raw inputs, and what its mapping makes of them.
struct ScriptedPad {
    int id = 0;
    std::string guid, name;
    RawPadState raw;
    int16_t rest[PAD_RAW_AXES] = {};
    bool pushed[PAD_RAW_AXES] = {};
    PadState state;
    int slot = -1;  // the player's slot, -1 while it has none
    std::bitset<PAD_CODE_COUNT> held;
};
constexpr int PLAYER_SLOTS = 2;
constexpr int32_t AXIS_LET_GO = 32768 / 4;

struct ScriptedPads {
    std::vector<ScriptedPad> plugged;
    int nextId = 1;
    std::map<std::string, std::string> mappings;     // the models mapped now
    std::map<std::string, std::string> ownMappings;  // as the platform knew them
    LastPresses<PadPress> presses;
    DrivingKeys keys[PLAYER_SLOTS] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};
    int32_t deadZone = DEFAULT_PAD_DEAD_ZONE;
    bool racing = false;
};

double clockNow = 0.0;
double workload = 0.0;
int64_t audioFramesRendered = 0;
// Frames due by clock time t: rateOriginFrame + floor((t - rateOriginTime) x audioRate).
double audioRate = AUDIO_RATE;
double rateOriginTime = 0.0;
int64_t rateOriginFrame = 0;
int32_t audioBlock = 1;
int64_t blockOriginFrame = 0;
std::vector<int16_t> takenBlock;  // interleaved, as read when the block began
int playStarts = 0;
bool keysHeld[128] = {};
std::deque<std::string> typedKeys;
LastPresses<KeyPress> keyPresses;
ScriptedPads pads;
int32_t volumePercent = 100;
bool volumeMuted = false;
bool quit = false;
bool screenshotAsked = false;
ScriptedHooks hooks;
std::vector<int16_t> audioCapture;
bool keepAudio = true;
PlayingSound sound;
int32_t nextStartFrame = 0;
uint32_t lastFlags = 0;
int presentCount = 0;
std::vector<uint8_t> changedRowFlags;
int32_t screenRows = 400;  // as opened
bool pointerHidden = false;
bool screenOutOfSight = false;
bool focusAway = false;
std::vector<TapTarget> tapTargets;
bool screenOpen = false;
bool screenAvailable = true;
bool fullScreenNow = true;

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter.
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void takeBlock() {
    takenBlock.assign(2 * static_cast<size_t>(audioBlock), 0);
    for (int32_t i = 0; i < audioBlock && sound.playing && sound.frameCount > 0; ++i) {
        std::memcpy(&takenBlock[2 * i], sound.data + 4 * sound.position, 2);
        std::memcpy(&takenBlock[2 * i + 1], sound.data + 4 * sound.position + 2, 2);
        if (++sound.position >= sound.frameCount) {
            sound.position = 0;
            if (!sound.loop) sound.playing = false;
        }
    }
}

void renderAudioUpTo(double now) {
    const auto target =
        rateOriginFrame + static_cast<int64_t>(std::floor((now - rateOriginTime) * audioRate));
    for (; audioFramesRendered < target; ++audioFramesRendered) {
        const auto inBlock = static_cast<size_t>((audioFramesRendered - blockOriginFrame) % audioBlock);
        if (inBlock == 0) takeBlock();
        if (!keepAudio) continue;
        const int32_t gain = volumeMuted ? 0 : volumePercent;
        audioCapture.push_back(sampleAtVolume(takenBlock[2 * inBlock], gain));
        audioCapture.push_back(sampleAtVolume(takenBlock[2 * inBlock + 1], gain));
    }
}

// All clock movement apart from the reset goes through here, and time never runs backwards. Audio
// is rendered before the hook runs, so what the hook changes affects only frames after t.
void moveClockTo(double t) {
    if (t <= clockNow) return;
    clockNow = t;
    renderAudioUpTo(clockNow);
    if (hooks.onTimeAdvanced) hooks.onTimeAdvanced(clockNow);
}

// ---- pads ----

ScriptedPad* padById(int id) {
    for (ScriptedPad& pad : pads.plugged)
        if (pad.id == id) return &pad;
    return nullptr;
}

bool mappingOf(const std::string& guid, PadMapping& mapping) {
    const auto found = pads.mappings.find(guid);
    std::string problem;
    return found != pads.mappings.end() && parsePadMapping(found->second, mapping, problem);
}

void notePadPress(const ScriptedPad& pad, const PadSource& source) { pads.presses.note(PadPress{pad.id, source}); }

// The pad's controller state from its raw inputs, the keys its new presses
// type, and the codes it holds for its player.
void updatePad(ScriptedPad& pad) {
    PadMapping mapping;
    const bool mapped = mappingOf(pad.guid, mapping);
    if (!mapped) {
        pad.state = PadState{};
    } else {
        const PadState before = pad.state;
        pad.state = mapRawPad(mapping, pad.raw);
        for (int b = 0; b < PAD_BUTTON_COUNT && pad.slot >= 0; ++b) {
            if (!pad.state.buttons[b] || before.buttons[b]) continue;
            const std::string entry = padTypedEntry(b, pads.racing);
            if (!entry.empty()) typedKeys.push_back(entry);
        }
    }
    pad.held = pad.slot >= 0 ? padHeldCodes(pad.state, pads.keys[pad.slot], pads.deadZone)
                             : std::bitset<PAD_CODE_COUNT>{};
}

// Mapped pads without a player take the lowest free one, in the order
// they were plugged in.
void assignWaitingPads() {
    for (ScriptedPad& pad : pads.plugged) {
        PadMapping mapping;
        if (pad.slot >= 0 || !mappingOf(pad.guid, mapping)) continue;
        for (int slot = 0; slot < PLAYER_SLOTS && pad.slot < 0; ++slot) {
            bool taken = false;
            for (const ScriptedPad& other : pads.plugged) taken = taken || other.slot == slot;
            if (!taken) pad.slot = slot;
        }
        // What it has pushed already counts as held, not pressed.
        if (pad.slot >= 0) pad.state = mapRawPad(mapping, pad.raw);
        updatePad(pad);
    }
}

}  // namespace

void scriptedReset() {
    clockNow = 0.0;
    workload = 0.0;
    audioFramesRendered = 0;
    audioRate = AUDIO_RATE;
    rateOriginTime = 0.0;
    rateOriginFrame = 0;
    audioBlock = 1;
    blockOriginFrame = 0;
    takenBlock.clear();
    playStarts = 0;
    std::memset(keysHeld, 0, sizeof keysHeld);
    typedKeys.clear();
    keyPresses = LastPresses<KeyPress>{};
    pads = ScriptedPads{};
    volumePercent = 100;
    volumeMuted = false;
    quit = false;
    screenshotAsked = false;
    hooks = ScriptedHooks{};
    audioCapture.clear();
    keepAudio = true;
    sound = PlayingSound{};
    nextStartFrame = 0;
    lastFlags = 0;
    presentCount = 0;
    changedRowFlags.clear();
    pointerHidden = false;
    screenOutOfSight = false;
    focusAway = false;
    tapTargets.clear();
    screenOpen = false;
    screenAvailable = true;
    fullScreenNow = true;
}

void scriptedSetHooks(const ScriptedHooks& h) { hooks = h; }
double scriptedTime() { return clockNow; }
void scriptedAdvance(double seconds) { moveClockTo(clockNow + seconds); }
void scriptedSetWorkload(double seconds) { workload = seconds; }

void scriptedSetKeyHeld(int scancode, bool held) {
    if (scancode < 0 || scancode >= 128) return;
    if (held && !keysHeld[scancode]) keyPresses.note(KeyPress{scancode, keysHeld[56]});
    keysHeld[scancode] = held;
}
void scriptedQueueKey(const std::string& key) { typedKeys.push_back(key); }
void scriptedQueueText(const std::string& text) {
    for (char c : text) typedKeys.emplace_back(1, c);
}
size_t scriptedQueuedKeys() { return typedKeys.size(); }
void scriptedPressScreenshotKey() { screenshotAsked = true; }
void scriptedRequestQuit() { quit = true; }

int scriptedPlugPad(const std::string& guid, const std::string& name, bool known) {
    ScriptedPad pad;
    pad.id = pads.nextId++;
    pad.guid = guid;
    pad.name = name;
    if (known && pads.mappings.count(guid) == 0) {
        const std::string standard = padMappingText(standardPadMapping(guid, name));
        pads.mappings[guid] = standard;
        pads.ownMappings.emplace(guid, standard);
        pad.rest[PAD_LEFT_TRIGGER] = pad.rest[PAD_RIGHT_TRIGGER] = -32768;
        pad.raw.axes[PAD_LEFT_TRIGGER] = pad.raw.axes[PAD_RIGHT_TRIGGER] = -32768;
    }
    pads.plugged.push_back(pad);
    assignWaitingPads();
    return pad.id;
}

void scriptedUnplugPad(int id) {
    std::erase_if(pads.plugged, [&](const ScriptedPad& pad) { return pad.id == id; });
    assignWaitingPads();
}

void scriptedSetPadButton(int id, int button, bool down) {
    ScriptedPad* pad = padById(id);
    if (pad == nullptr || button < 0 || button >= PAD_RAW_BUTTONS) return;
    if (down && !pad->raw.buttons[button]) notePadPress(*pad, PadSource{PadSource::BUTTON, static_cast<uint8_t>(button)});
    pad->raw.buttons[button] = down;
    updatePad(*pad);
}

void scriptedSetPadAxis(int id, int axis, int value) {
    ScriptedPad* pad = padById(id);
    if (pad == nullptr || axis < 0 || axis >= PAD_RAW_AXES) return;
    const auto v = static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    PadSource source;
    if (!pad->pushed[axis] && axisPushed(pad->rest[axis], v, source, static_cast<uint8_t>(axis))) {
        pad->pushed[axis] = true;
        notePadPress(*pad, source);
    } else if (std::abs(int32_t{v} - pad->rest[axis]) < AXIS_LET_GO) {
        pad->pushed[axis] = false;
    }
    pad->raw.axes[axis] = v;
    updatePad(*pad);
}

void scriptedSetPadHat(int id, int hat, int value) {
    ScriptedPad* pad = padById(id);
    if (pad == nullptr || hat < 0 || hat >= PAD_RAW_HATS) return;
    const auto now = static_cast<uint8_t>(value & 0x0F);
    const auto pressed = static_cast<uint8_t>(now & ~pad->raw.hats[hat]);
    for (uint8_t bit : {HAT_UP, HAT_RIGHT, HAT_DOWN, HAT_LEFT})
        if ((pressed & bit) != 0) notePadPress(*pad, PadSource{PadSource::HAT, static_cast<uint8_t>(hat), bit});
    pad->raw.hats[hat] = now;
    updatePad(*pad);
}

int32_t scriptedVolume() { return volumePercent; }
bool scriptedMuted() { return volumeMuted; }
int32_t scriptedPadDeadZone() { return pads.deadZone; }

const std::vector<int16_t>& scriptedAudio() { return audioCapture; }
void scriptedKeepAudio(bool keep) { keepAudio = keep; }
bool scriptedSoundPlaying() { return sound.playing; }
uint32_t scriptedLastPlayFlags() { return lastFlags; }
int scriptedPlayStarts() { return playStarts; }

// Moves the origin to the present so that the new rate applies only from here on. After 0.5 s at
// 44,100 there are 22,050 frames; at 48,000 from then on, 1.0 s gives 22,050 + 24,000 = 46,050.
// The negated test also turns away NaN.
void scriptedSetAudioRate(double framesPerSecond) {
    if (!(framesPerSecond > 0.0)) return;
    rateOriginTime = clockNow;
    rateOriginFrame = audioFramesRendered;
    audioRate = framesPerSecond;
}

void scriptedSetAudioBlock(int32_t frames) {
    if (frames < 1) return;
    audioBlock = frames;
    blockOriginFrame = audioFramesRendered;
}
int scriptedPresentCount() { return presentCount; }
const std::vector<uint8_t>& scriptedChangedRows() { return changedRowFlags; }
bool scriptedPointerHidden() { return pointerHidden; }
void scriptedSetScreenHidden(bool hidden) { screenOutOfSight = hidden; }
void scriptedSetFocus(bool focused) {
    if (!focused) std::memset(keysHeld, 0, sizeof keysHeld);
    focusAway = !focused;
}
const std::vector<TapTarget>& scriptedTapTargets() { return tapTargets; }
bool scriptedScreenOpen() { return screenOpen; }
void scriptedSetScreenAvailable(bool available) { screenAvailable = available; }
void scriptedSetFullScreen(bool full) { fullScreenNow = full; }

// ---- the seam ----

bool platformOpenScreen(int32_t, int32_t height, bool fullScreen) {
    // A refused open leaves the full-screen state as it was.
    if (screenAvailable) fullScreenNow = fullScreen;
    screenOpen = screenAvailable;
    screenRows = height;
    return screenAvailable;
}

int32_t platformDesktopDepth() { return 32; }

void platformSetScreenOptions(const ScreenOptions&) {}
bool platformFullScreen() { return fullScreenNow; }
void platformSetFullScreen(bool full) {
    if (screenOpen) fullScreenNow = full;
}
void platformSetVolume(int32_t percent, bool muted) {
    renderAudioUpTo(clockNow);  // what played before the change stays as it was heard
    volumePercent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    volumeMuted = muted;
}

void platformPresent(const uint8_t* pixels, int32_t pitch, const uint8_t* changedRows) {
    ++presentCount;
    // Copies one flag for each row of the opened height, so changedRows must hold at least that
    // many. The copy outlives the caller's array.
    if (changedRows != nullptr) changedRowFlags.assign(changedRows, changedRows + screenRows);
    else changedRowFlags.clear();
    if (hooks.onPresent) hooks.onPresent(pixels, pitch);
}

bool isKeyHeld(int scancode) {
    if (scancode < 0 || scancode >= 128) return false;
    if (keysHeld[scancode]) return true;
    for (const ScriptedPad& pad : pads.plugged)
        if (pad.held[scancode]) return true;
    return false;
}

bool platformTakeKeyPress(KeyPress& press) { return keyPresses.take(press); }

std::vector<PadInfo> platformPads() {
    std::vector<PadInfo> list;
    for (const ScriptedPad& pad : pads.plugged) {
        PadMapping mapping;
        list.push_back(PadInfo{pad.id, pad.name, pad.guid, pad.slot + 1, mappingOf(pad.guid, mapping)});
    }
    return list;
}

std::string platformPadMapping(const std::string& guid) {
    const auto found = pads.mappings.find(guid);
    return found != pads.mappings.end() ? found->second : "";
}

std::string platformOwnPadMapping(const std::string& guid) {
    const auto found = pads.ownMappings.find(guid);
    return found != pads.ownMappings.end() ? found->second : platformPadMapping(guid);
}

bool platformSetPadMapping(const std::string& text) {
    PadMapping mapping;
    std::string problem;
    if (!parsePadMapping(text, mapping, problem)) return false;
    pads.ownMappings.emplace(mapping.guid, platformPadMapping(mapping.guid));
    pads.mappings[mapping.guid] = text;
    for (ScriptedPad& pad : pads.plugged)
        if (pad.guid == mapping.guid && pad.slot >= 0) {
            pad.state = mapRawPad(mapping, pad.raw);
            updatePad(pad);
        }
    assignWaitingPads();
    return true;
}

bool platformTakePadPress(PadPress& press) { return pads.presses.take(press); }

void platformSetPadDeadZone(int32_t percent) {
    pads.deadZone = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    for (ScriptedPad& pad : pads.plugged) updatePad(pad);
}

bool takeScreenshotRequest() {
    const bool asked = screenshotAsked;
    screenshotAsked = false;
    return asked;
}

std::string readTypedKey() {
    if (typedKeys.empty()) return "";
    std::string key = typedKeys.front();
    typedKeys.pop_front();
    return key;
}

double timerSeconds() { return clockNow; }

void hidePointer() { pointerHidden = true; }

void endOnSignals() {}

void platformSetTapTargets(const TapTarget* targets, int32_t count) {
    tapTargets.assign(targets, targets + std::max<int32_t>(count, 0));
}

bool screenHidden() { return screenOutOfSight || focusAway; }

bool PlaySoundA(const void* image, const void*, uint32_t flags) {
    lastFlags = flags;
    if (image == nullptr) {
        sound.playing = false;
        return true;
    }
    if ((flags & SND_NOSTOP) && sound.playing) return false;
    // Walk the RIFF chunks to the data chunk, as a real player would.
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    const uint32_t riffSize = readLe32(bytes + 4);
    uint32_t offset = 12;
    while (offset + 8 <= riffSize + 8) {
        const uint32_t chunkSize = readLe32(bytes + offset + 4);
        if (std::memcmp(bytes + offset, "data", 4) == 0) {
            sound.data = bytes + offset + 8;
            sound.frameCount = chunkSize / 4;
            break;
        }
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    if (sound.data == nullptr || sound.frameCount == 0) return false;
    sound.position = static_cast<uint32_t>(nextStartFrame) % sound.frameCount;
    nextStartFrame = 0;
    sound.playing = true;
    sound.loop = (flags & SND_LOOP) != 0;
    ++playStarts;
    return true;
}

void setPlaybackStartFrame(int32_t frame) { nextStartFrame = frame < 0 ? 0 : frame; }
int32_t playbackFrame() { return sound.playing ? static_cast<int32_t>(sound.position) : -1; }
// Samples are read only while the clock moves, on the calling thread, so there is no concurrent
// reader to hold off.
void lockAudio() {}
void unlockAudio() {}

void waitForElapsed(double since, double period) {
    // The workload stands for the time a frame's own work takes, so it passes before the wait is
    // measured.
    moveClockTo(clockNow + workload);
    // The first representable time that satisfies the caller's own test.
    double t = since + period;
    while (t - since < period) t = std::nextafter(t, INFINITY);
    // Does nothing if the workload has already carried the clock past t: a frame that overran
    // returns at once, late by the excess.
    moveClockTo(t);
}

// Real time passes; the script's clock stays where it is.
void waitForOutside(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool waitForElapsedOrReadable(double since, double period, int fd) {
    if (fd < 0) {
        waitForElapsed(since, period);
        return false;
    }
    double until = since + period;
    while (until - since < period) until = std::nextafter(until, INFINITY);
    if (clockNow >= until) return false;
    if (hooks.waitForReadable) {
        const double reached = hooks.waitForReadable(until, fd);
        moveClockTo(std::min(reached, until));
        return clockNow < until;
    }
    pollfd wake{fd, POLLIN, 0};
    if (poll(&wake, 1, 0) > 0) return true;
    moveClockTo(until);
    return false;
}

std::string platformOnlineServer() { return ""; }  // the settings name it
std::string joinLinkFor(const std::string&) { return ""; }  // a code is typed here

void idleWait() {
    pads.racing = false;
    const double next = hooks.nextEventTime ? hooks.nextEventTime() : -1.0;
    if (next < 0.0) {
        // Nothing will ever arrive: a script that has run out ends the run
        // like a closed window, and a test never hangs.
        if (typedKeys.empty()) quit = true;
        return;
    }
    if (next > clockNow)
        moveClockTo(next);
    else if (hooks.onTimeAdvanced)
        hooks.onTimeAdvanced(clockNow);
}

bool quitRequested() { return quit; }

void platformSetDrivingKeys(const DrivingKeys* keys) {
    pads.keys[0] = keys[0];
    pads.keys[1] = keys[1];
    for (ScriptedPad& pad : pads.plugged) updatePad(pad);
}

bool padHoldsDrivingKeys(int player) {
    if (player < 1 || player > PLAYER_SLOTS) return false;
    const DrivingKeys& codes = pads.keys[player - 1];
    for (const ScriptedPad& pad : pads.plugged)
        if (pad.slot == player - 1 &&
            (pad.held[codes.throttle] || pad.held[codes.brake] || pad.held[codes.left] || pad.held[codes.right]))
            return true;
    return false;
}

void raceFrameDone() { pads.racing = true; }
