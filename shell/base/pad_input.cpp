// A pad's controller state turned into held codes and typed keys.
#include "shell/base/pad_input.h"

#include <algorithm>

namespace {

constexpr int32_t TRIGGER_PRESSED = 32767 / 2;

}  // namespace

std::bitset<PAD_CODE_COUNT> padHeldCodes(const PadState& pad, const DrivingKeys& keys, int32_t deadZonePercent) {
    const int32_t deadZone = 32767 * std::clamp(deadZonePercent, 0, 100) / 100;
    const auto button = [&](PadButton b) { return pad.buttons[b]; };
    const int32_t stickX = pad.axes[PAD_LEFT_X];
    std::bitset<PAD_CODE_COUNT> wanted;
    const auto hold = [&](int code, bool down) {
        if (code > 0 && code < PAD_CODE_COUNT && down) wanted[code] = true;
    };
    hold(keys.left, button(PAD_DPAD_LEFT) || stickX < -deadZone);
    hold(keys.right, button(PAD_DPAD_RIGHT) || stickX > deadZone);
    hold(keys.throttle, button(PAD_A) || pad.axes[PAD_RIGHT_TRIGGER] > TRIGGER_PRESSED);
    hold(keys.brake, button(PAD_B) || button(PAD_X) || pad.axes[PAD_LEFT_TRIGGER] > TRIGGER_PRESSED);
    hold(SCAN_ESCAPE, button(PAD_BACK));
    hold(SCAN_P, button(PAD_START));
    return wanted;
}

std::string padTypedEntry(int button, bool racing) {
    if (button == PAD_BACK) return KEY_ESCAPE;
    if (racing) return button == PAD_START ? "p" : "";
    switch (button) {
        case PAD_DPAD_UP: return KEY_UP;
        case PAD_DPAD_DOWN:
        case PAD_DPAD_RIGHT:
        case PAD_LEFT_SHOULDER:
        case PAD_RIGHT_SHOULDER: return KEY_TAB;
        case PAD_A:
        case PAD_START: return KEY_ENTER;
        default: return "";
    }
}
