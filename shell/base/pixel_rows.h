// Rows of 32-bit pixels handled as wide as the processor allows: the page
// copy that notes what changed, the transparent and blended blits' rows, the
// doubled view's pairs and the searches of a row for a colour (the view for
// the mask colour, the ground table for its sky). Every width
// gives the same pixels; the widest one the processor has is chosen once.
#pragma once
#include <cstdint>

// Copies count pixels; true when any of them differed from what was there.
bool copyRowNotingChange(uint32_t* __restrict to, const uint32_t* __restrict from, int64_t count);

// Source pixels whose colour part is 0xFF00FF leave the target alone; the
// others are written with alpha 0.
void transparentRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count);

// Each colour channel d + floor((s - d) * weight / 256), weight 0 to 256;
// magenta source pixels leave the target alone; the target's alpha is kept.
void blendRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int64_t count, int32_t weight);

// Each of count pixels twice side by side, into each of rowCount rows (one
// or two).
void doubleRow(uint32_t* const outs[2], int rowCount, const uint32_t* from, int64_t count);

bool rowHolds(const uint32_t* from, int64_t count, uint32_t colour);
// Whether none, some or all of count pixels are that colour (all for none).
enum class RowMatch { NONE, SOME, ALL };
RowMatch rowMatches(const uint32_t* from, int64_t count, uint32_t colour);

// For the tests: false keeps to the narrowest vectors whatever the processor.
void useWidestRows(bool widest);
