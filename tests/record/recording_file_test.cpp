// The recording format from outside: what is written reads back the same,
// and a file that is not a whole recording of this format, cut, damaged or
// claiming more than it holds, is turned away with one line on standard
// error and status 1, before any window opens (a cut file is played up to
// its cut first).
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "record_fixture.h"

namespace {

using namespace recordtest;

// Every test here starts from the one small recording this builds: two cars, three frames, with
// values chosen so that a loss in storage would show. The round-trip test encodes and decodes it
// in memory. The bad-file tests change its fields or its encoded bytes, write the result to a
// fresh folder and play it by path, then compare status, message and frames played. Playing goes
// through state shared by the whole program, the scripted platform and the list of frames seen, so
// playFile resets both before each run.
Recording smallRecording() {
    Recording r;
    r.gameVersion = "9.8.7";
    RaceSettings settings;
    settings.playerCount = 2;
    selectCircuit(settings, 2);
    settings.lapCount = 3;
    // -1 stands for no record, so only circuit 1 has a best lap, and its holder is named below.
    const float best[CIRCUIT_COUNT] = {-1, 31.25f, -1, -1};
    r.start.frameCounter = 1234567;
    // -0.0f equals 0.0f under ==, so only a comparison of the bits can tell whether the sign
    // survived.
    r.start.cars[0].heading = -0.0f;
    r.start.cars[1].heading = 1234.5f;
    r.start.cars[0].engineTone = 0.4f;
    r.start.cars[1].engineTone = 1.0f;
    initRace(r.start, settings, best, RandomState{{0xFFFFFFFFFFFFFFFFull, 7, 8, 9}});
    // The trailing blanks are part of the name: a reader or writer that trimmed them would fail
    // the round trip.
    r.names.cars[0] = "Ann            ";
    // A byte above 0x7F, to show that names are kept as bytes and not only as ASCII.
    r.names.cars[1] = "Bob\xe1";
    r.names.bestLapNames[1] = "Cy";
    r.skySeed = RandomState{{1, 2, 3, 4}};
    for (int i = 0; i < 3; ++i) {
        RecordedFrame f;
        f.inputs[0] = DrivingInput{i == 0, i == 1, true, false};
        f.inputs[1] = DrivingInput{false, true, false, i == 2};
        f.raceClock[0] = 0.04 * i;
        // The 1e-9 needs a double: near 0.04 neighbouring floats lie about 3.7e-9 apart, so a
        // clock narrowed to float would not read back the same.
        f.raceClock[1] = 0.04 * i + 1e-9;
        f.soundFrames = 1764 + i;
        f.pausedBefore = i == 1;
        r.frames.push_back(f);
    }
    return r;
}

std::string framesOf(const Recording& r) {
    std::string out;
    for (const RecordedFrame& f : r.frames) out += encodeRecordedFrame(f);
    return out;
}

// The end mark's count is taken from the frames themselves, so a recording altered before encoding
// still has a matching count and is refused for the altered field alone.
std::string fileOf(const Recording& r) {
    return encodeRecordingHeader(r) + framesOf(r) + encodeRecordingEnd(static_cast<uint32_t>(r.frames.size()));
}

// The length comes from the string's size, so zero bytes inside the recording do not end it early.
RecordingCheck decode(const std::string& bytes, Recording& out, std::string& error) {
    return decodeRecording(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

TEST(RecordingFile, ReadsBackEverythingWrittenBitForBit) {
    const Recording r = smallRecording();
    Recording back;
    std::string error;
    ASSERT_EQ(decode(fileOf(r), back, error), RecordingCheck::WHOLE) << error;
    EXPECT_EQ(back.formatVersion, RECORDING_FORMAT_VERSION);
    EXPECT_EQ(back.gameVersion, r.gameVersion);
    EXPECT_EQ(firstDifference(back.start, r.start), "") << "-0 stays -0, every field as written";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(back.names.cars[i], r.names.cars[i]);
    for (int i = 0; i < CIRCUIT_COUNT; ++i) EXPECT_EQ(back.names.bestLapNames[i], r.names.bestLapNames[i]);
    EXPECT_TRUE(sameBytes(&back.skySeed, &r.skySeed, sizeof r.skySeed));
    // Must stop the test on a mismatch, because the loop below indexes back.frames by the size of
    // r.frames.
    ASSERT_EQ(back.frames.size(), r.frames.size());
    for (size_t i = 0; i < r.frames.size(); ++i) {
        // Re-encoding compares every field, packed inputs and flags included.
        EXPECT_EQ(encodeRecordedFrame(back.frames[i]), encodeRecordedFrame(r.frames[i])) << i;
    }
    // Comparing the whole files also covers header bytes that no field check above looks at.
    EXPECT_EQ(fileOf(back), fileOf(r));
    // badFiles computes its offsets and cuts from this constant, so it has to equal the size
    // really written.
    EXPECT_EQ(encodeRecordedFrame(r.frames[0]).size(), RECORDED_FRAME_BYTES);
    EXPECT_EQ(encodeRecordingEnd(0).size(), RECORDING_END_BYTES);
}

TEST(RecordingFile, TheRecorderEndsWhereItIsToldAfterWritingFramesOnBeyond) {
    // An online race's two sides agree where it ended after one has written a frame or two more.
    const Recording r = smallRecording();
    struct Case {
        int64_t endAt;
        size_t kept;
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}, Case{-1, 3}, Case{7, 3}}) {
        SCOPED_TRACE(c.endAt);
        Recorder recorder;
        std::string error;
        ASSERT_TRUE(startRecordingInto(recorder, freshFolder("end-at"), error)) << error;
        recordRaceStart(recorder, r);
        for (const RecordedFrame& f : r.frames) recordRaceFrame(recorder, f);
        recordRaceEnd(recorder, c.endAt);
        Recording back = readRecording(recorder.currentPath);
        ASSERT_EQ(back.frames.size(), c.kept);
        for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(encodeRecordedFrame(back.frames[i]), encodeRecordedFrame(r.frames[i]));
    }
}

struct BadFile {
    const char* what;
    std::string bytes;
    const char* says;     // what the line after "ravolta: FILE: " starts with
    size_t framesPlayed;  // SIZE_MAX: turned away before any window opens
};

// No run can play this many frames, which leaves 0 free to mean a file that was accepted but held
// no whole frame.
constexpr size_t REFUSED = std::numeric_limits<size_t>::max();

// Works on its own copy, so the caller's bytes stay whole for the next row. The offset must lie
// inside the string.
std::string withByte(std::string bytes, size_t at, uint8_t value) {
    bytes[at] = static_cast<char>(value);
    return bytes;
}

// Stores the value lowest byte first, as the format does: 0xFFFFFFF0 becomes F0 FF FF FF. In the
// rows below, offset 8 is the format version and offset 12 the header length.
std::string with32(std::string bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Breaks the recording in two ways. A field changed before encoding gets a checksum that fits, so
// the check on that field has to catch it. Bytes changed after encoding keep the old checksum; the
// version and length rows still expect their own messages rather than a checksum mismatch.
std::vector<BadFile> badFiles() {
    const Recording r = smallRecording();
    const std::string header = encodeRecordingHeader(r);
    const std::string frames = framesOf(r);
    const std::string whole = fileOf(r);
    Recording threePlayers = r;
    threePlayers.start.settings.playerCount = 3;
    Recording noCircuit = r;
    // Circuits are numbered 0 to 3, so 4 is the first index past the end.
    noCircuit.start.settings.trackIndex = 4;
    Recording bentCircuit = r;
    bentCircuit.start.settings.curves[3] = 45;
    Recording longCircuit = r;
    longCircuit.start.settings.segmentCount = 200;
    Recording counterAtItsEnd = r;
    // The smallest overflow: the counter starts at 2147483645, and three frames would take it to
    // 2147483648, one more than an int32_t holds. Two frames would still fit.
    counterAtItsEnd.start.frameCounter = INT32_MAX - 2;
    Recording negativeCounter = r;
    negativeCounter.start.frameCounter = -1;
    Recording loudTone = r;
    // Finite, unlike the NaN below, so it is the range check that must refuse it.
    loudTone.start.cars[1].engineTone = 1e30f;
    Recording nanHeading = r;
    nanHeading.start.cars[0].heading = std::numeric_limits<float>::quiet_NaN();
    Recording carOffTheCircuit = r;
    carOffTheCircuit.start.cars[1].segment = 18;
    Recording thirdHolder = r;
    // 1 and 2 stand for the two cars of the race; 3 is no car.
    thirdHolder.start.bestLapSetBy[1] = 3;
    Recording nanClock = r;
    // Messages count frames from 1, so index 1 is reported as frame 2, and index 2 below as frame
    // 3.
    nanClock.frames[1].raceClock[1] = std::numeric_limits<double>::quiet_NaN();
    Recording negativeSound = r;
    negativeSound.frames[2].soundFrames = -1;
    std::string garbage;
    uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        // A fixed seed and wrapping unsigned arithmetic give the same garbage on every run. The
        // top byte is taken because the low bits of such a generator repeat in short cycles.
        x = x * 1103515245u + 12345u;
        garbage.push_back(static_cast<char>(x >> 24));
    }
    // Offset of the second frame's first byte: the header, then one frame of fixed size.
    const size_t frame2 = header.size() + RECORDED_FRAME_BYTES;
    // A file that merely stops early is called cut, and the frames before the cut still play: 10
    // bytes into frame 2 leaves 1 frame, and a cut inside the end mark leaves all 3. Damage
    // anywhere, even in the last frame or the end mark, refuses the file before a single frame
    // plays.
    return {
        {"empty file", "", "not a race recording", REFUSED},
        {"garbage", garbage, "not a race recording", REFUSED},
        {"another format version", with32(whole, 8, 3),
         "recording format version 3; this game reads versions 1 to 2", REFUSED},
        {"version 0", with32(whole, 8, 0), "recording format version 0", REFUSED},
        {"cut inside the magic", whole.substr(0, 5), "cut in the header", REFUSED},
        {"cut after the version", whole.substr(0, 12), "cut in the header", REFUSED},
        {"cut in the middle of the header", whole.substr(0, 40), "cut in the header", REFUSED},
        {"cut in the header's checksum", header.substr(0, header.size() - 1), "cut in the header", REFUSED},
        {"huge header length", with32(whole, 12, 0xFFFFFFF0u), "damaged header: it claims 4294967280 bytes",
         REFUSED},
        {"header length past the file", with32(header, 12, 4000), "cut in the header", REFUSED},
        {"header length too short for its parts", with32(whole, 12, 20), "damaged header: its parts", REFUSED},
        {"a header byte changed", withByte(whole, 20, 'X'), "damaged header: checksum mismatch", REFUSED},
        {"three players", fileOf(threePlayers), "damaged header: player count", REFUSED},
        {"no such circuit", fileOf(noCircuit), "damaged header: no such circuit", REFUSED},
        {"a circuit bent out of shape", fileOf(bentCircuit), "damaged header: the circuit is not the game's",
         REFUSED},
        {"more segments than a circuit has", fileOf(longCircuit), "damaged header: the circuit is not the game's",
         REFUSED},
        {"negative frame counter", fileOf(negativeCounter), "damaged header: negative frame counter", REFUSED},
        {"an engine tone out of range", fileOf(loudTone), "damaged header: car state out of range", REFUSED},
        {"a heading that is not a number", fileOf(nanHeading), "damaged header: a number is not a number",
         REFUSED},
        {"a car off the circuit's segments", fileOf(carOffTheCircuit), "damaged header: car state out of range",
         REFUSED},
        {"a best lap held by a third car", fileOf(thirdHolder), "damaged header: best lap holder", REFUSED},
        {"more frames than the frame counter counts", fileOf(counterAtItsEnd),
         "damaged: more frames than the frame counter can count", REFUSED},
        {"a frame byte changed", withByte(whole, frame2 + 5, 0x7F), "damaged frame 2", REFUSED},
        {"a race clock that is not a number", fileOf(nanClock), "damaged frame 2", REFUSED},
        {"negative sound frames", fileOf(negativeSound), "damaged frame 3", REFUSED},
        {"unknown record", header + "Z" + frames, "damaged: unknown record at byte", REFUSED},
        {"huge frame count in the end mark", header + frames + encodeRecordingEnd(0xFFFFFFFFu),
         "damaged: the end mark counts 4294967295 frames, the file holds 3", REFUSED},
        {"end mark's checksum", withByte(whole, whole.size() - 1, 0), "damaged end mark", REFUSED},
        {"data after the end mark", whole + "more", "damaged: data after the end mark", REFUSED},
        {"no frames, no end mark", header, "cut after frame 0 (no end mark)", 0},
        {"cut inside frame 2", header + frames.substr(0, RECORDED_FRAME_BYTES + 10),
         "cut after frame 1 (no end mark)", 1},
        {"cut before the end mark", header + frames, "cut after frame 3 (no end mark)", 3},
        {"cut inside the end mark", whole.substr(0, whole.size() - 3), "cut after frame 3 (no end mark)", 3},
    };
}

struct Played {
    int status;
    std::string said;
    size_t frames;
    bool windowOpened;
};

Played playFile(const std::string& path) {
    scriptedReset();
    // The list outlives a run; without this the count would include frames of the file played
    // before.
    framesSeen().clear();
    ::testing::internal::CaptureStderr();
    Played p;
    p.status = playRecordingFile(path, noting());
    p.said = ::testing::internal::GetCapturedStderr();
    p.frames = framesSeen().size();
    p.windowOpened = scriptedScreenOpen();
    return p;
}

// The stream closes when the function returns, so the bytes are on file before the caller plays
// it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void expectOneLine(const Played& p, const std::string& path, const std::string& says) {
    EXPECT_EQ(p.status, 1);
    const std::string prefix = "ravolta: " + path + ": ";
    // rfind with position 0 matches only at the very start, so the text after the expected words
    // is left open.
    EXPECT_EQ(p.said.rfind(prefix + says, 0), 0u) << p.said;
    // Exactly one newline, and that one at the end, means exactly one line.
    EXPECT_EQ(std::count(p.said.begin(), p.said.end(), '\n'), 1) << p.said;
    EXPECT_EQ(p.said.back(), '\n');
}

TEST(RecordingFile, EveryBadFileGetsOneLineAndStatusOne) {
    const std::string folder = freshFolder("bad-files");
    int n = 0;
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.what);
        const std::string path = folder + "/bad-" + std::to_string(++n) + ".ravrec";
        writeBytes(path, bad.bytes);
        const Played p = playFile(path);
        expectOneLine(p, path, bad.says);
        if (bad.framesPlayed == REFUSED) {
            EXPECT_FALSE(p.windowOpened);
            EXPECT_EQ(p.frames, 0u);
        } else {
            EXPECT_EQ(p.frames, bad.framesPlayed);
        }
    }
}

TEST(RecordingFile, AMissingFileAFolderAndAHugeFileAreTurnedAway) {
    const std::string folder = freshFolder("not-files");
    const Played missing = playFile(folder + "/none.ravrec");
    expectOneLine(missing, folder + "/none.ravrec", "cannot open: No such file or directory");
    const Played dir = playFile(folder);
    expectOneLine(dir, folder, "is a folder");

    // Sparse: its size claims more than any race, without the disk space.
    const std::string huge = folder + "/huge.ravrec";
    // A genuine header in front leaves the size as the reason for the refusal.
    writeBytes(huge, encodeRecordingHeader(smallRecording()));
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(MAX_RECORDING_BYTES) + 1), 0);
    const Played big = playFile(huge);
    expectOneLine(big, huge, "too large for a race recording");
    EXPECT_FALSE(big.windowOpened);
}

}  // namespace
