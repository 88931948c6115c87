// State the shell owns for the whole run: the long-lived and per-race images,
// both cars, the frame counter and the race clocks. Only the shell writes
// these (the menu borrows groundLayer as scratch; the cars write themselves).
#pragma once
#include <cstdint>

#include "shell/base/graphics.h"
#include "sim/car.h"

constexpr double FRAME_PERIOD = 0.04;
constexpr double SOUND_SAMPLE_RATE = 44100.0;

extern Image* asphaltTexture;
extern Image* grassTexture;
extern Image* groundLayer;
extern Image* roadLayer;
extern Image* pitSprite;
extern Image* horizonImage;
extern Image* horizonView1;
extern Image* hazeGradient;
extern Image* viewImage1;
extern Image* viewImage2;
extern int32_t* groundMap;
extern int32_t horizonRow;

extern CarState car1;
extern CarState car2;

extern int32_t frameCounter;
extern double raceStartTime;
extern double audioClock;
extern int32_t lastSoundFrames;  // what the last race frame handed the synthesiser
