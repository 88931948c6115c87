// The looping sound player behind PlaySoundA in the SDL backend, as plain
// functions over one record, so that the audio callback's work can be tested
// without a device. The callback runs fillFromLoopingSound on the backend's
// own record while SDL holds the device lock; PlaySoundA changes that record
// under the same lock.
#pragma once
#include <cstdint>

#include "shell/base/wave_image.h"

struct LoopingSound {
    WaveData wave;
    uint32_t position = 0;  // next frame the output takes
    bool loop = false;
    bool playing = false;
};

// What PlaySoundA(image, module, flags) does to a player. No image stops it.
// SND_NOSTOP refuses a start while a sound plays; a refused or malformed
// start leaves the player as it was. The first pass begins at startFrame
// (mod the frame count; negative means 0).
bool startLoopingSound(LoopingSound& sound, const void* image, uint32_t flags,
                       int32_t startFrame);

// Writes frameCount interleaved little-endian 16-bit frames into out, read
// from the image's memory at the moment of the call, so that samples written
// into the image meanwhile are heard on the next pass; silence when nothing
// plays. A sound started without SND_LOOP stops after one pass.
void fillFromLoopingSound(LoopingSound& sound, uint8_t* out, int32_t frameCount);

// The player's volume on frameCount frames as they leave for the device:
// each sample times percent / 100, toward zero, held to the 16-bit range.
// 100 or more leaves the bytes as they are.
void applyVolume(uint8_t* frames, int32_t frameCount, int32_t percent);

// A copy of the backend's own player as the callback sees it, taken under
// the device lock (a default record when no device is open).
LoopingSound sdlPlayingSound();

// Whether the backend has a device open (for the tests: it closes one that
// has played nothing for a second).
bool sdlAudioDeviceOpen();
