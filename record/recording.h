// A recorded race and its file format: the race as it was set up, what its
// picture needs besides (the names, the sky's generator state), then each
// frame's driving inputs, race-clock readings and sound hand-over.
// Little-endian, versioned, every part checksummed, so that a file from
// elsewhere is checked before anything of it is used. Files of the first
// format, which held set-up leftovers instead of the race itself, still play.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/race.h"
#include "shell/base/random.h"
#include "sim/race.h"

constexpr uint32_t RECORDING_FORMAT_VERSION = 2;
constexpr char RECORDING_MAGIC[8] = {'R', 'A', 'V', 'R', 'E', 'C', '\r', '\n'};
// A day of racing at 25 frames a second is about 58 MB; nothing larger is
// read into memory.
constexpr size_t MAX_RECORDING_BYTES = 64u << 20;
constexpr size_t RECORDED_FRAME_BYTES = 27;
constexpr size_t RECORDING_END_BYTES = 9;

struct RecordedFrame {
    DrivingInput inputs[2];     // car 1, car 2
    double raceClock[2];        // the readings car 1's and car 2's update took
    int32_t soundFrames = 0;    // handed to the synthesiser after the frame
    bool pausedBefore = false;  // the race was paused at the top of this frame
    bool padDriven[2] = {false, false};  // a pad held car 1's, car 2's controls
};

struct Recording {
    uint32_t formatVersion = RECORDING_FORMAT_VERSION;  // as read
    std::string gameVersion;
    Race start;         // the race after set-up, before its first frame
    RaceNames names;    // the drivers and the holders of the best laps at the start
    RandomState skySeed{};  // the generator state the sky was drawn from
    std::vector<RecordedFrame> frames;
};

// The frame's record as the race ran it.
RecordedFrame recordedFrame(const Race& after, const FrameInput& input, int32_t soundFrames,
                            bool pausedBefore);
// The input that runs the frame again.
FrameInput frameInputOf(const RecordedFrame& frame);

// The pieces a writer appends one after the other: header, frames, end mark.
std::string encodeRecordingHeader(const Recording& recording);
std::string encodeRecordedFrame(const RecordedFrame& frame);
// The same, appended to `out` (a whole run written at once).
void appendRecordedFrame(std::string& out, const RecordedFrame& frame);
std::string encodeRecordingEnd(uint32_t frameCount);
// A header of the first format (reading it is what is kept; tests and the
// fuzz corpus write them).
std::string encodeFormat1Header(const Recording& recording, int32_t soundWritePos = 0);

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
