// The browser backend's keyboard and pads. The page turns the browser's key
// events into set-1 codes held and released and into typed entries (code
// page 437 characters, navigation keys), and queues them; they are taken
// here in order at every pump, so a key pressed and released between two
// polls still types and still ends up released. Pads are read from the
// browser's gamepad interface at every pump, raw, and mapped here as SDL
// maps them on the desktop (a pad of the browser's standard layout has that
// layout as its own mapping, any other the standard order of its first
// buttons and its first axis, until the player maps it anew); they hold the
// players' own keys as on the desktop: the first two pads are player 1 and
// player 2. The page's on-screen controls come as one more pad, always
// player 1's, and a tap on the picture as a typed entry.
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/base/last_presses.h"
#include "shell/base/pad_input.h"
#include "shell/base/platform.h"
#include "shell/base/platform_web_parts.h"

namespace {

constexpr int CODE_COUNT = PAD_CODE_COUNT;
constexpr int SCAN_ALT = 56;

// Several sources hold one code (two physical keys, a key and a button):
// it stays held until every one has let go.
int heldCount[CODE_COUNT] = {};

void holdCode(int code, bool down) {
    if (code <= 0 || code >= CODE_COUNT) return;
    heldCount[code] += down ? 1 : -1;
    if (heldCount[code] < 0) heldCount[code] = 0;
}

// Auto-repeat entries are dropped once this many wait unread: a race takes
// one entry a frame, and a backlog of held arrows would delay a "p".
constexpr size_t REPEAT_BACKLOG_LIMIT = 4;
std::deque<std::string> typedKeys;

void queueTypedKey(std::string entry, bool repeated) {
    if (repeated && typedKeys.size() >= REPEAT_BACKLOG_LIMIT) return;
    typedKeys.push_back(std::move(entry));
}

// An entry from the page: 0..255 one character, 256 + code a navigation key,
// 512 + region + 1 a tap (512 alone: outside every region).
std::string entryText(int32_t entry) {
    if (entry >= 512) return tapEntry(entry - 513);
    if (entry >= 256) return std::string{'\xff', static_cast<char>(entry - 256)};
    return std::string(1, static_cast<char>(entry));
}

// The last few keys pressed, for choosing a driving key.
LastPresses<KeyPress> keyPresses;

void noteKeyPress(int32_t code) { keyPresses.note(KeyPress{code, heldCount[SCAN_ALT] > 0}); }

// ---- pads ----

// The browser's standard layout, as SDL writes a mapping: its triggers are
// reported here as axes 4 and 5 (from their pressure), the sticks as axes
// 0 to 3.
constexpr char STANDARD_LAYOUT[] =
    "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:a4,righttrigger:a5,back:b8,start:b9,"
    "leftstick:b10,rightstick:b11,dpup:b12,dpdown:b13,dpleft:b14,dpright:b15,guide:b16,leftx:a0,lefty:a1,"
    "rightx:a2,righty:a3,";
// A pad the browser knows no layout for: its first twelve buttons in the
// standard order and its first axis steering, until the player maps it.
constexpr char FIRST_BUTTONS_LAYOUT[] =
    "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,back:b8,start:b9,"
    "leftstick:b10,rightstick:b11,leftx:a0,";
constexpr int PLAYER_SLOTS = 2;
constexpr int MOST_PADS = 4;
constexpr int REPORT_NUMBERS = 16;
constexpr int32_t AXIS_LET_GO = 32768 / 4;

struct Pad {
    int32_t browserIndex = -1;
    std::string guid, name;
    RawPadState raw;
    int16_t rest[PAD_RAW_AXES] = {};
    bool pushed[PAD_RAW_AXES] = {};
    PadState state;
    int slot = -1;
    std::bitset<CODE_COUNT> held;
};
std::vector<Pad> pads;
std::map<std::string, std::string> mappings;     // the models mapped now
std::map<std::string, std::string> ownMappings;  // the standard layout of standard pads
LastPresses<PadPress> padPresses;
bool racing = false;
DrivingKeys padDrivingKeys[PLAYER_SLOTS] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};
int32_t deadZonePercent = DEFAULT_PAD_DEAD_ZONE;

std::string hex4(uint32_t value) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (int shift : {4, 0, 12, 8}) out += DIGITS[(value >> shift) & 0xF];  // little-endian, as SDL writes it
    return out;
}

// A model's GUID from the browser's name for it: its USB vendor and product
// where the name gives them (as SDL makes a USB pad's), else a hash of it.
std::string guidFor(const std::string& id) {
    unsigned vendor = 0, product = 0;
    const size_t at = id.find("Vendor: ");
    if ((at != std::string::npos && std::sscanf(id.c_str() + at, "Vendor: %4x Product: %4x", &vendor, &product) == 2) ||
        std::sscanf(id.c_str(), "%4x-%4x-", &vendor, &product) == 2)
        return "03000000" + hex4(vendor) + "0000" + hex4(product) + "0000" + "00000000";
    uint64_t hash = 14695981039346656037ull;
    for (char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::string out = "05000000";
    for (int i = 0; i < 6; ++i) out += hex4(static_cast<uint32_t>(hash >> (16 * (i % 4))) ^ static_cast<uint32_t>(i));
    return out;
}

std::string nameFor(const std::string& id) {
    std::string name = id.substr(0, id.find(" ("));
    unsigned vendor = 0, product = 0;
    if (std::sscanf(id.c_str(), "%4x-%4x-", &vendor, &product) == 2 && id.size() > 10) name = id.substr(10);
    return name.empty() ? "A pad" : padNameForMapping(name);
}

bool mappingOf(const std::string& guid, PadMapping& mapping) {
    const auto found = mappings.find(guid);
    std::string problem;
    return found != mappings.end() && parsePadMapping(found->second, mapping, problem);
}

void holdOnly(Pad& pad, const std::bitset<CODE_COUNT>& wanted) {
    const std::bitset<CODE_COUNT> changed = pad.held ^ wanted;
    for (int code = 0; code < CODE_COUNT; ++code)
        if (changed[code]) holdCode(code, wanted[code]);
    pad.held = wanted;
}

void notePadPress(const Pad& pad, const PadSource& source) { padPresses.note(PadPress{pad.browserIndex, source}); }

// The raw presses since the last reading, for remapping.
void notePresses(Pad& pad, const RawPadState& now) {
    for (int b = 0; b < PAD_RAW_BUTTONS; ++b)
        if (now.buttons[b] && !pad.raw.buttons[b]) notePadPress(pad, PadSource{PadSource::BUTTON, static_cast<uint8_t>(b)});
    for (int a = 0; a < PAD_RAW_AXES; ++a) {
        PadSource source;
        if (!pad.pushed[a] && axisPushed(pad.rest[a], now.axes[a], source, static_cast<uint8_t>(a))) {
            pad.pushed[a] = true;
            notePadPress(pad, source);
        } else if (std::abs(int32_t{now.axes[a]} - pad.rest[a]) < AXIS_LET_GO) {
            pad.pushed[a] = false;
        }
    }
}

// The pad's controller state from its raw input through `mapping` (none:
// nothing is pushed), the keys its new presses type, and the codes it holds
// for the player whose keys it has (-1: none).
void follow(Pad& pad, const PadMapping* mapping, int player, bool typing) {
    const PadState before = pad.state;
    pad.state = mapping != nullptr ? mapRawPad(*mapping, pad.raw) : PadState{};
    for (int b = 0; b < PAD_BUTTON_COUNT && typing && player >= 0; ++b) {
        if (!pad.state.buttons[b] || before.buttons[b]) continue;
        std::string entry = padTypedEntry(b, racing);
        if (!entry.empty()) queueTypedKey(std::move(entry), false);
    }
    holdOnly(pad, player >= 0 ? padHeldCodes(pad.state, padDrivingKeys[player], deadZonePercent)
                              : std::bitset<CODE_COUNT>{});
}

void mapPad(Pad& pad, bool typing) {
    PadMapping mapping;
    const bool mapped = mappingOf(pad.guid, mapping);
    follow(pad, mapped ? &mapping : nullptr, pad.slot, typing);
}

// Mapped pads without a player take the lowest free one; what they hold
// already is held, not pressed.
void assignWaitingPads() {
    for (Pad& pad : pads) {
        PadMapping mapping;
        if (pad.slot >= 0 || !mappingOf(pad.guid, mapping)) continue;
        for (int slot = 0; slot < PLAYER_SLOTS && pad.slot < 0; ++slot)
            if (std::none_of(pads.begin(), pads.end(), [&](const Pad& p) { return p.slot == slot; })) pad.slot = slot;
        if (pad.slot >= 0) pad.state = mapRawPad(mapping, pad.raw);
        mapPad(pad, false);
    }
}

int16_t axisFrom(int32_t thousandths) {
    return static_cast<int16_t>(std::clamp(thousandths * 32767 / 1000, -32768, 32767));
}

RawPadState rawFrom(const int32_t* report, bool standard) {
    RawPadState raw;
    const auto buttons = static_cast<uint32_t>(report[2]);
    for (int b = 0; b < 31; ++b) raw.buttons[b] = (buttons >> b & 1u) != 0;
    for (int a = 0; a < 8; ++a) raw.axes[a] = axisFrom(report[3 + a]);
    if (standard)  // the triggers' pressure, 0..1000, over an axis's whole range
        for (int t = 0; t < 2; ++t)
            raw.axes[4 + t] = static_cast<int16_t>(std::clamp(report[11 + t] * 65535 / 1000 - 32768, -32768, 32767));
    return raw;
}

Pad newPad(const int32_t* report, const RawPadState& raw) {
    Pad pad;
    pad.browserIndex = report[0];
    char id[256] = {};
    rw_pad_id(report[0], id, sizeof id);
    pad.guid = guidFor(id);
    pad.name = nameFor(id);
    if (mappings.count(pad.guid) == 0) {
        const std::string own = pad.guid + "," + pad.name + "," + (report[1] != 0 ? STANDARD_LAYOUT : FIRST_BUTTONS_LAYOUT);
        mappings[pad.guid] = own;
        ownMappings.emplace(pad.guid, own);
    }
    pad.raw = raw;  // held at plugging: not a press
    for (int a = 0; a < PAD_RAW_AXES; ++a) pad.rest[a] = raw.axes[a];
    return pad;
}

// The page's own controls on a touch screen: player 1's, in the standard
// layout, beside any pads; they never take a pad's slot, nor are listed.
constexpr int32_t KIND_TOUCH = 1;
Pad touchControls;

void takeTouchControls(const RawPadState& raw) {
    static const PadMapping layout = [] {
        PadMapping m;
        std::string problem;
        parsePadMapping(std::string(32, '0') + ",touch," + STANDARD_LAYOUT, m, problem);
        return m;
    }();
    touchControls.raw = raw;
    follow(touchControls, &layout, 0, true);
}

void readPads() {
    int32_t report[REPORT_NUMBERS * MOST_PADS];
    const int32_t count = rw_pads(report, MOST_PADS);
    std::vector<Pad> seen;
    bool touchSeen = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* p = report + REPORT_NUMBERS * i;
        const RawPadState raw = rawFrom(p, p[1] != 0);
        if (p[13] == KIND_TOUCH) {
            touchSeen = true;
            takeTouchControls(raw);
            continue;
        }
        auto known = std::find_if(pads.begin(), pads.end(), [&](const Pad& pad) { return pad.browserIndex == p[0]; });
        if (known == pads.end()) {
            seen.push_back(newPad(p, raw));
            continue;
        }
        notePresses(*known, raw);
        known->raw = raw;
        mapPad(*known, true);
        seen.push_back(*known);
    }
    for (Pad& pad : pads)
        if (std::none_of(seen.begin(), seen.end(), [&](const Pad& p) { return p.browserIndex == pad.browserIndex; }))
            holdOnly(pad, {});
    pads = seen;
    assignWaitingPads();
    if (!touchSeen) {
        holdOnly(touchControls, {});
        touchControls = Pad{};
    }
}

}  // namespace

void webPumpEvents() {
    int32_t event[4];
    while (rw_next_event(event) != 0) {
        switch (event[0]) {
            case 1:
                noteKeyPress(event[1]);
                holdCode(event[1], true);
                break;
            case 2: holdCode(event[1], false); break;
            case 3: queueTypedKey(entryText(event[2]), event[3] != 0); break;
            case 4:
                // The page lost the focus: key-ups go elsewhere now.
                for (int& count : heldCount) count = 0;
                for (Pad& pad : pads) pad.held.reset();
                touchControls.held.reset();
                break;
            default: break;
        }
    }
    readPads();
}

bool webTypedKeysWaiting() { return !typedKeys.empty(); }
void webSetPadsRacing(bool inRace) { racing = inRace; }

bool padHoldsDrivingKeys(int player) {
    if (player < 1 || player > PLAYER_SLOTS) return false;
    const int slot = player - 1;
    const DrivingKeys& codes = padDrivingKeys[slot];
    const auto& held = pads[slot].held;
    return held[codes.throttle] || held[codes.brake] || held[codes.left] || held[codes.right];
}

void platformSetDrivingKeys(const DrivingKeys keys[2]) {
    padDrivingKeys[0] = keys[0];
    padDrivingKeys[1] = keys[1];
    for (Pad& pad : pads) mapPad(pad, false);
}


void platformSetPadDeadZone(int32_t percent) {
    deadZonePercent = std::clamp(percent, 0, 100);
    for (Pad& pad : pads) mapPad(pad, false);
}

bool platformTakeKeyPress(KeyPress& press) {
    webPumpEvents();
    return keyPresses.take(press);
}

std::vector<PadInfo> platformPads() {
    webPumpEvents();
    std::vector<PadInfo> list;
    for (const Pad& pad : pads) {
        PadMapping mapping;
        list.push_back(PadInfo{pad.browserIndex, pad.name, pad.guid, pad.slot + 1, mappingOf(pad.guid, mapping)});
    }
    return list;
}

std::string platformPadMapping(const std::string& guid) {
    const auto found = mappings.find(guid);
    return found != mappings.end() ? found->second : "";
}

std::string platformOwnPadMapping(const std::string& guid) {
    const auto found = ownMappings.find(guid);
    return found != ownMappings.end() ? found->second : "";
}

bool platformSetPadMapping(const std::string& text) {
    PadMapping mapping;
    std::string problem;
    if (!parsePadMapping(text, mapping, problem)) return false;
    mappings[mapping.guid] = text;
    for (Pad& pad : pads)
        if (pad.guid == mapping.guid && pad.slot >= 0) {
            pad.state = mapRawPad(mapping, pad.raw);
            mapPad(pad, false);
        }
    assignWaitingPads();
    return true;
}

bool platformTakePadPress(PadPress& press) {
    webPumpEvents();
    return padPresses.take(press);
}

bool isKeyHeld(int scancode) {
    return scancode >= 0 && scancode < CODE_COUNT && heldCount[scancode] > 0;
}

// F12 is the page's own: it saves the picture shown as a download there, so
// the game is never asked to write a file for it.
bool takeScreenshotRequest() { return false; }

std::string readTypedKey() {
    webPumpEvents();
    if (typedKeys.empty()) return "";
    std::string key = std::move(typedKeys.front());
    typedKeys.pop_front();
    return key;
}
