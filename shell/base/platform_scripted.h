// Controls of the scripted platform, for tests and the replay runner: a clock
// that moves only when told or when the game waits, scripted held and typed
// keys, pads plugged in and pushed, the audio output rendered into a
// capture, and the presented pages.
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
    // A wait that may wake on a descriptor (waitForElapsedOrReadable) for a
    // clock held to real time: waits until the clock's `until` or until `fd`
    // has something to read, and returns the clock's time then (`until` when
    // nothing came). Without it such a wait looks at `fd` once and, when
    // nothing is there, moves the clock to `until`.
    double (*waitForReadable)(double until, int fd) = nullptr;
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

// Pads, raw: buttons, axes (-32768..32767, resting at 0) and hats, mapped as
// SDL would map them. A `known` model has SDL's own standard layout (b0..b14,
// a0..a5, its triggers resting at -32768); any other has no mapping until
// one is given. Returns the pad's id.
int scriptedPlugPad(const std::string& guid, const std::string& name, bool known);
void scriptedUnplugPad(int id);
void scriptedSetPadButton(int id, int button, bool down);
void scriptedSetPadAxis(int id, int axis, int value);
void scriptedSetPadHat(int id, int hat, int value);
// The volume last set (100 and not muted after a reset); the capture is
// scaled by it as the SDL backend scales what leaves for the device.
int32_t scriptedVolume();
bool scriptedMuted();
int32_t scriptedPadDeadZone();

// Audio: interleaved left/right samples, one frame per 1/44,100 s of clock
// time since the last reset (per 1/rate s once the rate is changed);
// silence where nothing played.
const std::vector<int16_t>& scriptedAudio();
// Whether the output is kept in scriptedAudio (true after a reset); a long
// run that never looks at it (the network tool) keeps nothing.
void scriptedKeepAudio(bool keep);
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
// The window loses the keyboard's focus (false) as the desktop's does: every
// held key let go, the picture out of sight as far as a race goes until the
// focus comes back (true), no key held again then.
void scriptedSetFocus(bool focused);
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
