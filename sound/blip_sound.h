// The short sound a screen plays as the volume changes, so that the new
// volume is heard at once outside a race: a tenth of a second of a soft
// tone fading out, as a WAV image for PlaySoundA, made once and never
// changed afterwards.
#pragma once
#include <cstdint>

constexpr int32_t BLIP_FRAMES = 4410;  // 0.1 s

// The image (header and frames), valid for the run of the program.
const void* blipSoundImage();
// Plays it once, from its start, cutting off anything playing before.
void playBlipSound();
