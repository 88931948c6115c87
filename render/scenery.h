// Generated scenery: the tiled and blurred ground textures, the horizon of
// random sky, grey streaks and hills, and the haze gradient.
#pragma once
#include <cstdint>
#include <string>

#include "shell/base/graphics.h"

void blurImage(Image* image);
void growPattern(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                 int32_t bytesPerPixel, int16_t x, int16_t y, int16_t level);
void makeNoiseImage(Image* image, int32_t seedCount);
Image* makeTiledTexture(const std::string& fileName);
Image* makeGradient(int16_t rampRows, int16_t height, int16_t maxGrey);
Image* makeHorizon(int16_t height);

// The pieces of makeNoiseImage and makeHorizon that do not reseed the random
// generator, so that a fixed seed gives a fixed picture (tests, benchmarks).
void fillNoiseImage(Image* image, int32_t seedCount);
void drawHills(Image* image, int16_t height);
Image* makeHorizonUnseeded(int16_t height);
