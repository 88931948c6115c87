// Generated scenery: the tiled and blurred ground textures, the horizon of
// random sky, grey streaks and hills, and the haze gradient.
#pragma once
#include <cstdint>
#include <string>

#include "shell/base/graphics.h"
#include "shell/base/random.h"

// The sky's colours and the hills' specks follow the circuit (trackIndex);
// the random numbers come from the generator passed in.
void blurImage(Image* image);
void growPattern(RandomState& random, uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                 int32_t bytesPerPixel, int16_t x, int16_t y, int16_t level);
// Reseeds `random` from the timer first, as the horizon does at each race.
void makeNoiseImage(Image* image, int32_t seedCount, int16_t trackIndex, ReseedingRandom& random);
Image* makeTiledTexture(const std::string& fileName);
Image* makeGradient(int16_t rampRows, int16_t height, int16_t maxGrey);
Image* makeHorizon(int16_t height, int16_t trackIndex, ReseedingRandom& random);

// The pieces that do not reseed: a given generator state gives a given
// picture (a played recording's sky, tests, benchmarks).
void fillNoiseImage(Image* image, int32_t seedCount, int16_t trackIndex, RandomState& random);
void drawHills(Image* image, int16_t height, int16_t trackIndex, RandomState& random);
Image* makeHorizonFrom(int16_t height, int16_t trackIndex, RandomState random);
