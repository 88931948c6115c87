// The scripted platform: the same seam as the SDL backend, driven by tests
// and the replay runner instead of a machine. Time moves only when the game
// waits or a test says so; the looping sound is "played" by reading the ring
// as the clock passes, exactly one frame per 1/44,100 s unless a test gives
// the player a clock of its own or has it read in blocks.
#include "shell/base/platform_scripted.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

#include "shell/base/platform.h"

namespace {

constexpr double AUDIO_RATE = 44100.0;

struct PlayingSound {
    const uint8_t* data = nullptr;  // first sample byte of the data chunk
    uint32_t frameCount = 0;
    uint32_t position = 0;
    bool playing = false;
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
bool quit = false;
bool screenshotAsked = false;
ScriptedHooks hooks;
std::vector<int16_t> audioCapture;
PlayingSound sound;
int32_t nextStartFrame = 0;
uint32_t lastFlags = 0;
int presentCount = 0;
std::vector<uint8_t> changedRowFlags;
int32_t screenRows = 400;  // as opened
bool pointerHidden = false;
bool screenOutOfSight = false;
std::vector<TapTarget> tapTargets;
bool screenOpen = false;
bool screenAvailable = true;
bool fullScreenNow = true;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void takeBlock() {
    takenBlock.assign(2 * static_cast<size_t>(audioBlock), 0);
    for (int32_t i = 0; i < audioBlock && sound.playing && sound.frameCount > 0; ++i) {
        std::memcpy(&takenBlock[2 * i], sound.data + 4 * sound.position, 2);
        std::memcpy(&takenBlock[2 * i + 1], sound.data + 4 * sound.position + 2, 2);
        if (++sound.position >= sound.frameCount) sound.position = 0;
    }
}

void renderAudioUpTo(double now) {
    const auto target =
        rateOriginFrame + static_cast<int64_t>(std::floor((now - rateOriginTime) * audioRate));
    for (; audioFramesRendered < target; ++audioFramesRendered) {
        const auto inBlock = static_cast<size_t>((audioFramesRendered - blockOriginFrame) % audioBlock);
        if (inBlock == 0) takeBlock();
        audioCapture.push_back(takenBlock[2 * inBlock]);
        audioCapture.push_back(takenBlock[2 * inBlock + 1]);
    }
}

void moveClockTo(double t) {
    if (t <= clockNow) return;
    clockNow = t;
    renderAudioUpTo(clockNow);
    if (hooks.onTimeAdvanced) hooks.onTimeAdvanced(clockNow);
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
    quit = false;
    screenshotAsked = false;
    hooks = ScriptedHooks{};
    audioCapture.clear();
    sound = PlayingSound{};
    nextStartFrame = 0;
    lastFlags = 0;
    presentCount = 0;
    changedRowFlags.clear();
    pointerHidden = false;
    screenOutOfSight = false;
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
    if (scancode >= 0 && scancode < 128) keysHeld[scancode] = held;
}
void scriptedQueueKey(const std::string& key) { typedKeys.push_back(key); }
void scriptedQueueText(const std::string& text) {
    for (char c : text) typedKeys.emplace_back(1, c);
}
size_t scriptedQueuedKeys() { return typedKeys.size(); }
void scriptedPressScreenshotKey() { screenshotAsked = true; }
void scriptedRequestQuit() { quit = true; }

const std::vector<int16_t>& scriptedAudio() { return audioCapture; }
bool scriptedSoundPlaying() { return sound.playing; }
uint32_t scriptedLastPlayFlags() { return lastFlags; }
int scriptedPlayStarts() { return playStarts; }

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
const std::vector<TapTarget>& scriptedTapTargets() { return tapTargets; }
bool scriptedScreenOpen() { return screenOpen; }
void scriptedSetScreenAvailable(bool available) { screenAvailable = available; }
void scriptedSetFullScreen(bool full) { fullScreenNow = full; }

// ---- the seam ----

bool platformOpenScreen(int32_t, int32_t height, bool fullScreen) {
    if (screenAvailable) fullScreenNow = fullScreen;
    screenOpen = screenAvailable;
    screenRows = height;
    return screenAvailable;
}

int32_t platformDesktopDepth() { return 32; }

void platformSetScreenOptions(const ScreenOptions&) {}
bool platformFullScreen() { return fullScreenNow; }
void platformSetVolume(int32_t, bool) {}

void platformPresent(const uint8_t* pixels, int32_t pitch, const uint8_t* changedRows) {
    ++presentCount;
    if (changedRows != nullptr) changedRowFlags.assign(changedRows, changedRows + screenRows);
    else changedRowFlags.clear();
    if (hooks.onPresent) hooks.onPresent(pixels, pitch);
}

bool isKeyHeld(int scancode) {
    return scancode >= 0 && scancode < 128 && keysHeld[scancode];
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

bool screenHidden() { return screenOutOfSight; }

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
    ++playStarts;
    return true;
}

void setPlaybackStartFrame(int32_t frame) { nextStartFrame = frame < 0 ? 0 : frame; }
int32_t playbackFrame() { return sound.playing ? static_cast<int32_t>(sound.position) : -1; }
void lockAudio() {}
void unlockAudio() {}

void waitForElapsed(double since, double period) {
    moveClockTo(clockNow + workload);
    // The first representable time that satisfies the caller's own test.
    double t = since + period;
    while (t - since < period) t = std::nextafter(t, INFINITY);
    moveClockTo(t);
}

// Real time passes; the script's clock stays where it is.
void waitForOutside(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void idleWait() {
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

void platformSetDrivingKeys(const DrivingKeys*) {}

bool padHoldsDrivingKeys(int) { return false; }

void raceFrameDone() {
}
