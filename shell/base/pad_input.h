// What a pad does in the game, the same behind every backend: the codes a
// player's pad holds from its controller state (that player's driving keys,
// Escape, P), and the keys its buttons type, in a race and while the game
// waits for input (the menu, its screens, a pause).
//   steer      d-pad left/right, or the left stick beyond the dead zone
//   throttle   A, or the right trigger beyond half its travel
//   brake      B, X, or the left trigger beyond half its travel
//   Back       holds Escape and types it (ends a race; back on a screen)
//   Start      holds P; types "p" in a race (pause), Enter while waiting
// While waiting: A types Enter, d-pad up types Up, d-pad down or right and
// either shoulder type Tab.
#pragma once
#include <bitset>
#include <cstdint>
#include <string>

#include "shell/base/pad_mapping.h"
#include "shell/base/platform.h"

constexpr int PAD_CODE_COUNT = 128;
constexpr int32_t DEFAULT_PAD_DEAD_ZONE = 33;  // percent of the stick's travel

// The codes a pad of the player with these keys holds now.
std::bitset<PAD_CODE_COUNT> padHeldCodes(const PadState& pad, const DrivingKeys& keys, int32_t deadZonePercent);
// The typed entry of a button just pressed ("" for none).
std::string padTypedEntry(int button, bool racing);
