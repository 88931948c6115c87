// Gamepad mappings in SDL's own mapping format ("GUID,NAME,a:b0,leftx:a0,
// dpup:h0.1,platform:Linux,"): reading one (a line of the player's file is
// outside input, so every part is checked and bounded), changing what one
// of the controller's inputs is read from, writing it back, and what a
// mapping makes of a pad's raw buttons, axes and hats, as SDL does, for the
// backends that map pads themselves (the scripted platform, the browser).
// The controller's buttons and axes are SDL's, in SDL's order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum PadButton : int8_t {
    PAD_A, PAD_B, PAD_X, PAD_Y, PAD_BACK, PAD_GUIDE, PAD_START, PAD_LEFT_STICK, PAD_RIGHT_STICK,
    PAD_LEFT_SHOULDER, PAD_RIGHT_SHOULDER, PAD_DPAD_UP, PAD_DPAD_DOWN, PAD_DPAD_LEFT, PAD_DPAD_RIGHT,
    PAD_BUTTON_COUNT
};
enum PadAxis : int8_t {
    PAD_LEFT_X, PAD_LEFT_Y, PAD_RIGHT_X, PAD_RIGHT_Y, PAD_LEFT_TRIGGER, PAD_RIGHT_TRIGGER, PAD_AXIS_COUNT
};
// A mapping's targets: the buttons, then the axes.
constexpr int PAD_TARGET_COUNT = int{PAD_BUTTON_COUNT} + int{PAD_AXIS_COUNT};
constexpr int padAxisTarget(PadAxis axis) { return int{PAD_BUTTON_COUNT} + int{axis}; }
// SDL's names of the targets: "a", "b", ..., "dpright", "leftx", ..., "righttrigger".
extern const char* const PAD_TARGET_NAMES[PAD_TARGET_COUNT];

// The raw inputs a pad reports, as far as a mapping may name them.
constexpr int PAD_RAW_BUTTONS = 64;
constexpr int PAD_RAW_AXES = 16;
constexpr int PAD_RAW_HATS = 4;
// Hat directions, as SDL numbers them (a diagonal is two of them).
constexpr uint8_t HAT_UP = 1, HAT_RIGHT = 2, HAT_DOWN = 4, HAT_LEFT = 8;

// Where a target is read from: a raw button "b3", a hat direction "h0.4",
// or an axis "a2", its half "+a2" / "-a2", turned round "a2~".
struct PadSource {
    enum Kind : uint8_t { NONE, BUTTON, AXIS, HAT };
    Kind kind = NONE;
    uint8_t index = 0;
    uint8_t hatMask = 0;   // HAT
    int8_t half = 0;       // AXIS: +1 or -1 for one half, 0 for the whole axis
    bool inverted = false; // AXIS
};
bool operator==(const PadSource& a, const PadSource& b);
// Whether two sources are one input (a half of an axis and the whole of it are).
bool sameInput(const PadSource& a, const PadSource& b);

struct PadMapping {
    std::string guid;  // 32 hexadecimal digits: the pad model
    std::string name;
    PadSource targets[PAD_TARGET_COUNT];
    // Fields the game does not read (platform:, crc:, misc1:, paddles,
    // half-axis targets...), kept as they were, in their order.
    std::vector<std::string> others;
};

constexpr size_t PAD_MAPPING_MOST_BYTES = 1024;

// Reads one mapping; false with `problem` set for anything SDL's format
// does not allow or that is out of the bounds above.
bool parsePadMapping(const std::string& text, PadMapping& out, std::string& problem);
// The mapping as SDL reads it: GUID, name, then each target that has a
// source, then the other fields, every field ending in a comma.
std::string padMappingText(const PadMapping& mapping);
// "b3", "h0.4", "+a2", "a2~"; "" for NONE.
std::string padSourceText(const PadSource& source);
// A new mapping for a pad SDL does not know: its model and name, no targets.
PadMapping emptyPadMapping(const std::string& guid, const std::string& name);
// A name as a mapping may hold it: no commas, printable, at most 100 bytes.
std::string padNameForMapping(const std::string& name);

// `target` read from `source` from now on, and no other target from that
// same input (one button does one thing). Half-axis targets of a stick
// taken over go too.
void setPadTarget(PadMapping& mapping, int target, const PadSource& source);

// What a pad reports, raw: SDL's ranges (-32768..32767 for every axis).
struct RawPadState {
    bool buttons[PAD_RAW_BUTTONS] = {};
    int16_t axes[PAD_RAW_AXES] = {};
    uint8_t hats[PAD_RAW_HATS] = {};
};
// The controller's inputs as SDL's game-controller layer reports them: a
// stick axis -32768..32767, a trigger 0..32767.
struct PadState {
    bool buttons[PAD_BUTTON_COUNT] = {};
    int32_t axes[PAD_AXIS_COUNT] = {};
};
PadState mapRawPad(const PadMapping& mapping, const RawPadState& raw);

// SDL's own layout for a pad that reports the controller's inputs in its
// order (SDL's virtual game controllers): b0..b14, a0..a5.
PadMapping standardPadMapping(const std::string& guid, const std::string& name);

// The raw input a player pushed, for remapping: an axis moved more than a
// quarter of its whole range (half a stick's way to one side) from where it
// rests. An axis resting in its middle (a stick) gives the half it moved
// into; one resting at an end (a trigger) gives the whole axis, turned
// round when it rests at the top. False while it has not moved that far.
bool axisPushed(int16_t rest, int16_t value, PadSource& source, uint8_t axis);
