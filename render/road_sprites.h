// The wrapped scrolling copy, the road band with kerbs and centre dashes, and
// scaled, keyed, clipped sprite drawing.
#pragma once
#include <cstdint>

#include "shell/base/graphics.h"

constexpr float VERGE_WIDTH = 100.0f;
constexpr Color KERB_RED = 0xFFFF0000;
constexpr Color KERB_YELLOW = 0xFFFFFF00;

void copyWrapped(const Image* source, Image* target, int32_t xOffset, int32_t yOffset);
void drawRoad(Image* layer, float bend, float vergeWidth, int32_t phase);
void drawScaledSprite(int16_t x, int16_t y, float scale, const Image* sprite, Image* target);

// The doubled view on the screen: equal to drawScaledSprite at scale 2 with
// reference points (x, y), (x + 1, y), (x, y - 1), (x + 1, y - 1), in one pass.
void drawDoubledView(int16_t x, int16_t y, const Image* view, Image* target);

// Straightforward per-pixel forms that the fast paths above must match pixel
// for pixel (tests compare them).
void copyWrappedReference(const Image* source, Image* target, int32_t xOffset, int32_t yOffset);
void drawRoadReference(Image* layer, float bend, float vergeWidth, int32_t phase);
void drawScaledSpriteReference(int16_t x, int16_t y, float scale, const Image* sprite,
                               Image* target);
void drawDoubledViewReference(int16_t x, int16_t y, const Image* view, Image* target);
