// Fuzz target: the race-recording reader over any bytes, with its checksums
// verified and, so that the fuzzer gets past them, once more without. It
// must never read outside the input; whatever it accepts in the present
// format must write back to the very bytes it came from (less a cut-off
// tail), and a re-encoding of either format must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record/recording.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_recording: %s\n", what);
    std::abort();
}

std::string encode(const Recording& r, bool withEnd) {
    std::string out = encodeRecordingHeader(r);
    for (const RecordedFrame& f : r.frames) out += encodeRecordedFrame(f);
    if (withEnd) out += encodeRecordingEnd(static_cast<uint32_t>(r.frames.size()));
    return out;
}

RecordingCheck decode(const std::string& bytes, Recording& r, std::string& error) {
    return decodeRecording(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (bool verify : {true, false}) {
        Recording r;
        std::string error;
        const RecordingCheck result = decodeRecording(data, size, r, error, verify);
        check((result == RecordingCheck::WHOLE) == error.empty(), "an error line exactly when not whole");
        if (result == RecordingCheck::DAMAGED) continue;
        check(r.frames.size() <= size / RECORDED_FRAME_BYTES, "more frames than the bytes hold");
        const bool whole = result == RecordingCheck::WHOLE;
        const std::string again = encode(r, whole);
        // A first-format file is written back in the present format.
        if (verify && r.formatVersion == RECORDING_FORMAT_VERSION) {
            if (whole) {
                check(again == input, "a whole file does not write back to itself");
            } else {
                check(input.compare(0, again.size(), again) == 0, "a cut file does not write back to its start");
                check(input.size() - again.size() < RECORDED_FRAME_BYTES, "more than a frame after the cut");
            }
        }
        Recording back;
        std::string backError;
        check(decode(again, back, backError) == result, "the re-encoding reads differently");
        check(encode(back, whole) == again, "the re-encoding does not write back to itself");
    }
    return 0;
}
