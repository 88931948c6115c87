// A recorded race and its file format: what the race was set up with, then
// each frame's driving inputs, race-clock readings and sound hand-over.
// Little-endian, versioned, every part checksummed, so that a file from
// elsewhere is checked before anything of it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"

constexpr uint32_t RECORDING_FORMAT_VERSION = 1;
constexpr char RECORDING_MAGIC[8] = {'R', 'A', 'V', 'R', 'E', 'C', '\r', '\n'};
// A day of racing at 25 frames a second is about 58 MB; nothing larger is
// read into memory.
constexpr size_t MAX_RECORDING_BYTES = 64u << 20;
constexpr size_t RECORDED_FRAME_BYTES = 27;
constexpr size_t RECORDING_END_BYTES = 9;

struct RecordedFrame {
    DrivingInput inputs[2];  // car 1, car 2
    double raceClock[2];     // what car 1's and car 2's update read
    int32_t soundFrames = 0;  // handed to the synthesiser after the frame
    bool pausedBefore = false;  // the race was paused at the top of this frame
};

struct Recording {
    std::string gameVersion;
    int16_t playerCount = 1;
    int16_t lapCount = 1;
    int16_t trackIndex = 0;
    std::string names[2];
    int32_t startFrameCounter = 0;  // the tyre treads and map markers follow it
    // What set-up's two reseedings gave: the sky is drawn from the first,
    // everything random in the race comes from the second.
    RandomState skySeed{};
    RandomState raceSeed{};
    float bestLapTimes[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    std::string bestLapNames[CIRCUIT_COUNT];
    // Left over from the race before and kept by set-up.
    float heading[2] = {0, 0};
    float engineTone[2] = {0, 0};
    int32_t soundWritePos = 0;
    double enginePhase[2] = {0, 0};
    std::vector<RecordedFrame> frames;
};

// The pieces a writer appends one after the other: header, frames, end mark.
std::string encodeRecordingHeader(const Recording& recording);
std::string encodeRecordedFrame(const RecordedFrame& frame);
std::string encodeRecordingEnd(uint32_t frameCount);

enum class RecordingCheck {
    WHOLE,    // header, frames and end mark
    CUT,      // a whole header and the whole frames before the cut; no end mark
    DAMAGED,  // nothing of it may be used
};

// Reads a recording held in memory; never reads outside data[0..size). On
// CUT, `out` holds the frames up to the cut and `error` says where it was
// cut; on DAMAGED, `error` says what is wrong. Checksums are verified unless
// a fuzzer asks to get past them.
RecordingCheck decodeRecording(const uint8_t* data, size_t size, Recording& out,
                               std::string& error, bool verifyChecksums = true);

// Reads a file (at most MAX_RECORDING_BYTES) and decodes it.
RecordingCheck loadRecording(const std::string& path, Recording& out, std::string& error);
