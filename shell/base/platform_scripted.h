// Controls of the scripted platform, for tests and the replay runner: a clock
// that moves only when told or when the game waits, scripted held and typed
// keys, the audio output rendered into a capture, and the presented pages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScriptedHooks {
    // Called whenever the clock has moved, so due events can be applied.
    void (*onTimeAdvanced)(double now) = nullptr;
    // Time of the next scripted event, or a negative value when none is left.
    double (*nextEventTime)() = nullptr;
    void (*onPresent)(const uint8_t* pixels, int32_t pitch) = nullptr;
};

void scriptedReset();  // clock 0, no keys, empty queue, no sound, no quit, no hooks
void scriptedSetHooks(const ScriptedHooks& hooks);

double scriptedTime();
void scriptedAdvance(double seconds);  // moves the clock, rendering audio meanwhile
void scriptedSetWorkload(double seconds);  // added before every frame-pacing wait

void scriptedSetKeyHeld(int scancode, bool held);
void scriptedQueueKey(const std::string& key);
void scriptedQueueText(const std::string& text);  // one entry per character
size_t scriptedQueuedKeys();
void scriptedPressScreenshotKey();
void scriptedRequestQuit();

// Audio: interleaved left/right samples, one frame per 1/44,100 s of clock
// time since the last reset (per 1/rate s once the rate is changed);
// silence where nothing played.
const std::vector<int16_t>& scriptedAudio();
bool scriptedSoundPlaying();
uint32_t scriptedLastPlayFlags();
int scriptedPlayStarts();  // looping starts accepted since the last reset
// A player whose clock is not the timer's: from now on it takes this many
// frames per second of clock time (44,100 after a reset).
void scriptedSetAudioRate(double framesPerSecond);
// A player that takes its frames from the sound memory in blocks, as a device
// callback does: each block is read whole when its first frame is due, then
// heard frame by frame, even if playback stops or restarts meanwhile. 1 (the
// default after a reset) reads every frame as it is due. Blocks count from
// the next frame on.
void scriptedSetAudioBlock(int32_t frames);

// Presentation.
int scriptedPresentCount();
// The last present's flags of changed rows (empty when it gave none).
const std::vector<uint8_t>& scriptedChangedRows();
bool scriptedPointerHidden();
// The picture out of sight (a page hidden in the browser) until set back.
void scriptedSetScreenHidden(bool hidden);
// The regions a tap would pick, as the screen waiting for keys set them.
struct TapTarget;
const std::vector<TapTarget>& scriptedTapTargets();
bool scriptedScreenOpen();
// Whether the next platformOpenScreen succeeds (true after a reset): false
// stands for a machine where no window can be had.
void scriptedSetScreenAvailable(bool available);
// Full screen as the last open asked for it (true after a reset), or as set
// here, as Alt+Enter would.
void scriptedSetFullScreen(bool full);
