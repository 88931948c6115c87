// One race frame's state as a line of text (web/race_probe.h), shared by the
// browser build's probe and the desktop checker that plays the page's
// recording over the scripted platform.
#include <cstdio>
#include <cstring>

#include "render/player_view.h"
#include "shell/race_state.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "web/race_probe.h"

namespace {

// Copies the bits out and prints eight hex digits, so even 0.0 and -0.0 differ; 1.0f gives "
// 3f800000".
void appendBits(std::string& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[12];
    std::snprintf(text, sizeof text, " %08x", static_cast<unsigned>(bits));
    out += text;
}

// Sixteen digits for a double: the argument's type picks the overload, so changing a variable
// between float and double changes the line's layout.
void appendBits(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[20];
    std::snprintf(text, sizeof text, " %016llx", static_cast<unsigned long long>(bits));
    out += text;
}

void appendCar(std::string& out, const CarState& c) {
    out += " | " + std::to_string(c.player);
    // The order here is the order in the line; two builds' lines compare only while both keep it.
    for (float v : {c.curve, c.heading, c.curveRate, c.lateral, c.drift, c.roadPhase, c.segment,
                    c.segmentPos, c.lapPos, c.speed, c.engineTone, c.fuel, c.lapsDone, c.tyreWear[0],
                    c.tyreWear[1], c.tyreWear[2], c.tyreWear[3], c.raceTime})
        appendBits(out, v);
    out += " " + std::to_string(c.pitState) + " ";
    // As unsigned char, a byte such as 0xF1 prints as "f1" without sign extension, and blanks in a
    // name become "20", adding no gaps to the line.
    for (unsigned char ch : c.name) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", ch);
        out += hex;
    }
}

}  // namespace

// Reads the race's shared variables as they stand, so call it once the frame's updates are done.
std::string raceFrameStateLine() {
    std::string out = std::to_string(frameCounter) + " " + std::to_string(lastSoundFrames);
    appendBits(out, rivalSoundPan);
    appendBits(out, rivalSoundVolume);
    for (float t : bestLapTimes) appendBits(out, t);
    appendCar(out, car1);
    appendCar(out, car2);
    return out;
}
