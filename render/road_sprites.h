// The wrapped scrolling copy, the road band with kerbs and centre dashes, and
// scaled, keyed, clipped sprite drawing.
#pragma once
#include <cstdint>

#include "shell/graphics.h"

constexpr float VERGE_WIDTH = 100.0f;
constexpr Color KERB_RED = 0xFFFF0000;
constexpr Color KERB_YELLOW = 0xFFFFFF00;

void copyWrapped(const Image* source, Image* target, int32_t xOffset, int32_t yOffset);
void drawRoad(Image* layer, float bend, float vergeWidth, int32_t phase);
void drawScaledSprite(int16_t x, int16_t y, float scale, const Image* sprite, Image* target);
