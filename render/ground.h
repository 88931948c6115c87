// Ground projection: the per-race table from view pixels to ground-layer
// byte offsets, and the per-frame copy through it.
#pragma once
#include <cstdint>

#include "shell/base/graphics.h"

constexpr float GROUND_ZOOM_GAIN = 1.5f;

// Allocated with new[]; the caller releases it with delete[].
int32_t* buildGroundMap(int32_t horizonRow, float zoomGain, const Image* view,
                        const Image* sourceLayer);
void renderGround(const int32_t* groundMap, const Image* sourceLayer, Image* view);
