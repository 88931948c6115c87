// Writing and reading the recording format. A file the game wrote while it
// was killed stops between or inside frame records and reads as cut, not as
// damaged. Layout, little-endian; text is a length byte and that many bytes:
//
//   header  "RAVREC\r\n", u32 format version, u32 length of the rest of the
//           header (CRC included), then by version:
//           2: text game version, every field of the race as set up in the
//              order of its field list (each number little-endian in its
//              own size), text name 1, name 2, 4 x text holder of the best
//              lap the race started with, sky seed (4 x u64)
//           1: text game version, i16 player count, lap count, circuit, text
//              name 1, name 2, i32 frame counter, sky seed and race seed
//              (5 x u64 each: the state and a reseed count), 4 x (f32 best
//              lap, text holder), f32 heading 1, 2, f32 engine tone 1, 2, i32
//              sound ring position, f64 engine phase 1, 2
//           and a u32 CRC-32 of everything before it
//   frame   'F', u8 inputs (bits 0-3 car 1, 4-7 car 2: throttle, brake,
//           left, right), u8 flags (bit 0: paused before, bits 1 and 2: a
//           pad drove car 1, car 2), f64 race clock
//           of car 1, of car 2, i32 sound frames, u32 CRC-32 of the frame
//   end     'E', u32 frame count, u32 CRC-32 of the mark
#include "record/recording.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t MAX_HEADER_BODY_BYTES = 4096;
constexpr char FRAME_MARK = 'F';
constexpr char END_MARK = 'E';
constexpr uint8_t PAUSED_FLAG = 1;
// Set only where a pad drove, so a keyboard's frames are as they always were.
constexpr uint8_t PAD_FLAGS[2] = {2, 4};
constexpr uint8_t KNOWN_FLAGS = PAUSED_FLAG | PAD_FLAGS[0] | PAD_FLAGS[1];

// CRC-32 by slices of eight bytes (eight tables, each a byte further on):
// the same sum as a byte at a time, several times faster, which a board
// reading runs by the thousand notices.
constexpr std::array<std::array<uint32_t, 256>, 8> makeCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t t = 1; t < 8; ++t) tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
    return tables;
}
constexpr std::array<std::array<uint32_t, 256>, 8> CRC_TABLES = makeCrcTables();

uint32_t crc32(const uint8_t* data, size_t size) {
    const auto& t = CRC_TABLES;
    uint32_t c = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint32_t low = c ^ (static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                                  static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const std::string& bytes) {
    return crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// ---- writing ----

void putUnsigned(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put32(std::string& out, uint32_t v) { putUnsigned(out, v, 4); }
// Names longer than a byte can count are cut; the menu's fields hold 15.
void putText(std::string& out, const std::string& text) {
    const size_t n = text.size() < 255 ? text.size() : 255;
    out.push_back(static_cast<char>(n));
    out.append(text, 0, n);
}
void putRandom(std::string& out, const RandomState& r) {
    for (uint64_t w : r.words) putUnsigned(out, w, 8);
}

// Every field of the race through its list, each number in its own size.
struct FieldWriter {
    std::string& out;
    // An array picks this overload as the more specialised one. Its elements follow each other
    // with no count, so a changed N changes the format.
    template <typename T, size_t N>
    void operator()(const char*, const T (&values)[N]) {
        for (const T& v : values) putUnsigned(out, fieldBits(v), sizeof(T));
    }
    template <typename T>
    void operator()(const char*, const T& v) {
        putUnsigned(out, fieldBits(v), sizeof(T));
    }
    // A car's fields get no marker around them and names are not written. The order and sizes of
    // the field list are therefore the format itself: a field added, moved or resized makes older
    // files of the same version unreadable.
    void enter(const char*) {}
    void leave() {}
};

// Each car gets four bits, car 1 the low ones. Throttle and left for car 1 give 1 + 4 = 5, brake
// for car 2 gives 2 << 4 = 32, together 0x25. The shifts bind tighter than the ORs, so each bit is
// moved before it is merged.
uint8_t packInputs(const DrivingInput inputs[2]) {
    uint8_t bits = 0;
    for (int car = 0; car < 2; ++car) {
        const DrivingInput& in = inputs[car];
        const int shift = 4 * car;
        bits = static_cast<uint8_t>(bits | (in.throttle ? 1 : 0) << shift | (in.brake ? 2 : 0) << shift |
                                    (in.left ? 4 : 0) << shift | (in.right ? 8 : 0) << shift);
    }
    return bits;
}

// Reads the low four bits only; the caller shifts car 2's half down first. The initialisers must
// stay in the order in which DrivingInput declares its members.
DrivingInput unpackInput(uint8_t bits) {
    return DrivingInput{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

// ---- reading: every read checks what is left ----

struct Reader {
    // The bytes are borrowed and must outlive the reader. `pos` and `end` both count from `data`,
    // and `pos` must not pass `end`.
    const uint8_t* data;
    size_t end;
    size_t pos;
    // Once false it stays false and every later read fails too, so a caller can read a whole run
    // of fields and test this once at the end.
    bool ok = true;

    // Subtracting from `end` cannot wrap while pos <= end; adding n to `pos` could.
    bool has(size_t n) const { return ok && end - pos >= n; }
    uint64_t take(int bytes) {
        // All or nothing: a read that does not fit leaves `pos` where it was and gives 0, so
        // callers must look at `ok` before they trust a zero.
        if (!has(static_cast<size_t>(bytes))) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(data[pos + i]) << (8 * i);
        pos += static_cast<size_t>(bytes);
        return v;
    }
    // The cast goes through the unsigned type of the same width, so that the bytes FF FF come back
    // as -1 and not as 65535.
    int16_t take16() { return static_cast<int16_t>(static_cast<uint16_t>(take(2))); }
    int32_t take32s() { return static_cast<int32_t>(static_cast<uint32_t>(take(4))); }
    uint32_t take32() { return static_cast<uint32_t>(take(4)); }
    float takeFloat() {
        const uint32_t bits = take32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double takeDouble() {
        const uint64_t bits = take(8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::string takeText() {
        const size_t n = static_cast<size_t>(take(1));
        // Also catches a missing length byte: take has then cleared `ok`, and has(0) is false as
        // well.
        if (!has(n)) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    }
    RandomState takeRandom() {
        RandomState r{};
        for (uint64_t& w : r.words) w = take(8);
        return r;
    }
};

template <typename T>
T fromBits(uint64_t bits) {
    // bit_cast needs both types to be of one size, so the bits are first narrowed to the size of
    // T. `if constexpr` drops the other branches, which would not compile for this T.
    if constexpr (sizeof(T) == 1) return std::bit_cast<T>(static_cast<uint8_t>(bits));
    else if constexpr (sizeof(T) == 2) return std::bit_cast<T>(static_cast<uint16_t>(bits));
    else if constexpr (sizeof(T) == 4) return std::bit_cast<T>(static_cast<uint32_t>(bits));
    else return std::bit_cast<T>(bits);
}

struct FieldReader {
    // A reference, so the caller's reader moves on with the fields and can read the names right
    // behind them.
    Reader& in;
    template <typename T, size_t N>
    void operator()(const char*, T (&values)[N]) {
        // Takes sizeof(T) bytes an element, as FieldWriter wrote them. Past the end of the body
        // the fields become zero, and decodeHeader refuses the header afterwards.
        for (T& v : values) v = fromBits<T>(in.take(sizeof(T)));
    }
    template <typename T>
    void operator()(const char*, T& v) {
        v = fromBits<T>(in.take(sizeof(T)));
    }
    void enter(const char*) {}
    void leave() {}
};

// Whether every floating field is a number.
struct FiniteCheck {
    bool ok = true;
    template <typename T, size_t N>
    void operator()(const char* name, const T (&values)[N]) {
        // Each element goes through the overload for a single value, so one test serves both kinds
        // of field.
        for (const T& v : values) (*this)(name, v);
    }
    template <typename T>
    void operator()(const char*, const T& v) {
        // Integer fields have nothing to check. One bad float is enough, as `ok` is not set back
        // to true.
        if constexpr (std::is_floating_point_v<T>) ok = ok && std::isfinite(v);
    }
    void enter(const char*) {}
    void leave() {}
};

bool isFiniteNumber(double v) { return std::isfinite(v); }

// NaN fails because it equals nothing, but an infinity passes. That is why headerFault runs
// FiniteCheck before carFault.
bool isWhole(float v) { return v == std::trunc(v); }

bool sameCircuit(const RaceSettings& settings) {
    const int16_t t = settings.trackIndex;
    // The index is tested first because the rest of the condition looks it up in the circuit
    // tables. Each segment counts 100 of track length, so 50 segments need a length of 5000.
    if (t < 0 || t >= CIRCUIT_COUNT || settings.segmentCount != CIRCUIT_SEGMENT_COUNTS[t] ||
        settings.trackLength != settings.segmentCount * 100)
        return false;
    // Compares bits, so even -0.0 against 0.0 is a difference. The entries beyond the circuit's
    // own segment count must match too.
    for (int i = 0; i < MAX_SEGMENTS; ++i)
        if (std::memcmp(&settings.curves[i], &CIRCUIT_CURVES[t][i], sizeof(float)) != 0) return false;
    return true;
}

// Gives nullptr for a car in order, otherwise a fixed text that needs no freeing. `player` counts
// from 1.
const char* carFault(const CarState& car, int player, const RaceSettings& settings) {
    if (car.player != player || car.pitState < 0 || car.pitState > 2 || car.treadPhase < -1)
        return "damaged header: car state out of range";
    // The ranges are written as what must hold and then negated, so a NaN, which fails every
    // comparison, counts as out of range. With 50 segments, `segment` may be a whole number from 0
    // to 49.
    if (!(car.segment >= 0 && car.segment < settings.segmentCount && isWhole(car.segment)) ||
        !(car.lapsDone >= 0 && isWhole(car.lapsDone)) || !(car.fuel >= 0 && car.fuel <= FULL_TANK) ||
        !(car.engineTone >= 0.0f && car.engineTone <= 1.0f))
        return "damaged header: car state out of range";
    for (float w : car.tyreWear)
        if (!(w >= 0 && w <= 255)) return "damaged header: car state out of range";
    return nullptr;
}

// What the game itself can have written; anything else is damage.
const char* headerFault(const Recording& r) {
    const Race& race = r.start;
    const RaceSettings& settings = race.settings;
    if (settings.playerCount != 1 && settings.playerCount != 2) return "damaged header: player count is not 1 or 2";
    if (settings.lapCount < 1) return "damaged header: lap count below 1";
    if (settings.trackIndex < 0 || settings.trackIndex >= CIRCUIT_COUNT) return "damaged header: no such circuit";
    if (!sameCircuit(settings) || (settings.soloRace != 0 && settings.soloRace != 1))
        return "damaged header: the circuit is not the game's";
    // Must come before the car checks, which rely on isWhole.
    FiniteCheck finite;
    forEachRaceField(race, finite);
    if (!finite.ok) return "damaged header: a number is not a number";
    for (int i = 0; i < 2; ++i)
        if (const char* fault = carFault(race.cars[i], i + 1, settings)) return fault;
    for (int16_t setBy : race.bestLapSetBy)
        if (setBy < 0 || setBy > 2) return "damaged header: best lap holder out of range";
    // decodeRecording subtracts this counter from INT32_MAX to find how many frames still fit; a
    // negative one would overflow there.
    if (race.frameCounter < 0) return "damaged header: negative frame counter";
    return nullptr;
}

// The first format kept what set-up left from the race before (headings,
// engine tones, the frame counter, the best laps) and the two reseedings;
// the race it set up is made again from them here, as that set-up made it.
const char* decodeFormat1Body(Reader& body, Recording& out) {
    // The reads below follow the byte order of format 1 and must not be rearranged. They are not
    // tested one by one: a short body yields zeros, and decodeHeader notices it through `ok`.
    RaceSettings settings;
    settings.playerCount = body.take16();
    settings.lapCount = body.take16();
    const int16_t track = body.take16();
    // The circuit is looked up only for an index inside the tables; the number itself is stored as
    // read either way.
    if (track >= 0 && track < CIRCUIT_COUNT) selectCircuit(settings, track);
    settings.trackIndex = track;
    for (std::string& name : out.names.cars) name = body.takeText();
    Race& race = out.start;
    // Clears the race first; the counter, headings and engine tones read below are then in place
    // when initRace runs.
    race = Race{};
    race.frameCounter = body.take32s();
    out.skySeed = body.takeRandom();
    // Read and dropped, to bring the reader to the next field.
    body.take(8);  // the run's reseed count: nothing of the race
    const RandomState raceSeed = body.takeRandom();
    body.take(8);
    float best[CIRCUIT_COUNT];
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        best[i] = body.takeFloat();
        out.names.bestLapNames[i] = body.takeText();
    }
    for (CarState& car : race.cars) car.heading = body.takeFloat();
    for (CarState& car : race.cars) car.engineTone = body.takeFloat();
    const int32_t soundWritePos = body.take32s();
    double phases[2];
    for (double& p : phases) p = body.takeDouble();
    // Runs after the last read because it needs the best laps and race seed as well as the values
    // already put into `race`.
    initRace(race, settings, best, raceSeed);
    // The sound position and the engine phases are only checked, not kept in `out`. The ring
    // positions run from 0 to 4095.
    if (soundWritePos < 0 || soundWritePos >= 4096) return "damaged header: sound position out of range";
    for (double p : phases)
        if (!isFiniteNumber(p) || std::fabs(p) > 1.0) return "damaged header: car or engine state out of range";
    return nullptr;
}

std::string at(size_t offset) { return " at byte " + std::to_string(offset); }

RecordingCheck decodeHeader(Reader& in, Recording& out, std::string& error, bool verify) {
    if (in.end < sizeof RECORDING_MAGIC || std::memcmp(in.data, RECORDING_MAGIC, sizeof RECORDING_MAGIC) != 0) {
        // A file cut inside the magic still starts like one.
        const size_t n = in.end < sizeof RECORDING_MAGIC ? in.end : sizeof RECORDING_MAGIC;
        // A file holding just "RAVR" is cut in the header, while an empty one is not a recording.
        // Both return DAMAGED, since CUT means there is a race to show up to the cut.
        error = n > 0 && n < sizeof RECORDING_MAGIC && std::memcmp(in.data, RECORDING_MAGIC, n) == 0
                    ? "cut in the header"
                    : "not a race recording";
        return RecordingCheck::DAMAGED;
    }
    in.pos = sizeof RECORDING_MAGIC;
    const uint32_t version = in.take32();
    const uint32_t bodyBytes = in.take32();
    if (!in.ok) {
        error = "cut in the header";
        return RecordingCheck::DAMAGED;
    }
    // Judged before the length, because the layout behind the version number is known only for
    // these versions.
    if (version != RECORDING_FORMAT_VERSION && version != 1) {
        error = "recording format version " + std::to_string(version) + "; this game reads versions 1 to " +
                std::to_string(RECORDING_FORMAT_VERSION);
        return RecordingCheck::DAMAGED;
    }
    if (bodyBytes > MAX_HEADER_BODY_BYTES) {
        error = "damaged header: it claims " + std::to_string(bodyBytes) + " bytes";
        return RecordingCheck::DAMAGED;
    }
    if (!in.has(bodyBytes)) {
        error = "cut in the header";
        return RecordingCheck::DAMAGED;
    }
    // Cannot pass the end of the file, as has(bodyBytes) has just held.
    const size_t bodyEnd = in.pos + bodyBytes;
    // Ends at the header's own end, so a wrong text length cannot run on into the frames. It keeps
    // the file's `data`, so its positions are still offsets from the start of the file.
    Reader body{in.data, bodyEnd, in.pos};
    out.formatVersion = version;
    out.gameVersion = body.takeText();
    // Held back until length and checksum have been judged, so that a corrupted file is reported
    // as such and not by whichever value happened to go wrong.
    const char* format1Fault = nullptr;
    if (version == 1) {
        format1Fault = decodeFormat1Body(body, out);
    } else {
        FieldReader fields{body};
        // The same order as in encodeRecordingHeader: fields, car names, best lap names, sky seed.
        forEachRaceField(out.start, fields);
        for (std::string& name : out.names.cars) name = body.takeText();
        for (std::string& name : out.names.bestLapNames) name = body.takeText();
        out.skySeed = body.takeRandom();
    }
    // Counted from the start of the file, so the checksum covers the magic, version and length
    // too, as the writer's does.
    const size_t checked = body.pos;
    const uint32_t sum = body.take32();
    // Catches both faults: parts that ran out of bytes and bytes left over behind the checksum.
    if (!body.ok || body.pos != bodyEnd) {
        error = "damaged header: its parts do not fill its length";
        return RecordingCheck::DAMAGED;
    }
    if (verify && sum != crc32(in.data, checked)) {
        error = "damaged header: checksum mismatch";
        return RecordingCheck::DAMAGED;
    }
    if (const char* fault = format1Fault != nullptr ? format1Fault : headerFault(out)) {
        error = fault;
        return RecordingCheck::DAMAGED;
    }
    // The caller's reader has stood still since the length; this moves it to the first frame.
    in.pos = bodyEnd;
    return RecordingCheck::WHOLE;
}

// The frames decoded so far stay in `out` and can be played.
RecordingCheck cutAfter(const Recording& out, std::string& error) {
    error = "cut after frame " + std::to_string(out.frames.size()) + " (no end mark)";
    return RecordingCheck::CUT;
}

}  // namespace

std::string encodeRecordingHeader(const Recording& r) {
    // Built on its own first, because its length has to be written in front of it.
    std::string body;
    putText(body, r.gameVersion);
    FieldWriter fields{body};
    forEachRaceField(r.start, fields);
    for (const std::string& name : r.names.cars) putText(body, name);
    for (const std::string& name : r.names.bestLapNames) putText(body, name);
    putRandom(body, r.skySeed);

    std::string out(RECORDING_MAGIC, sizeof RECORDING_MAGIC);
    put32(out, RECORDING_FORMAT_VERSION);
    // The 4 is the checksum that follows the body: a body of 300 bytes is announced as 304.
    put32(out, static_cast<uint32_t>(body.size() + 4));
    out += body;
    // The sum is worked out before put32 appends it, so it does not cover itself.
    put32(out, crc32(out));
    return out;
}

RecordedFrame recordedFrame(const Race& after, const FrameInput& input, int32_t soundFrames,
                            bool pausedBefore) {
    RecordedFrame f;
    f.inputs[0] = input.inputs[0];
    f.inputs[1] = input.inputs[1];
    f.raceClock[0] = after.raceClock[0];
    f.raceClock[1] = after.raceClock[1];
    f.soundFrames = soundFrames;
    f.pausedBefore = pausedBefore;
    f.padDriven[0] = input.padDriven[0];
    f.padDriven[1] = input.padDriven[1];
    return f;
}

FrameInput frameInputOf(const RecordedFrame& frame) {
    FrameInput input;
    for (int i = 0; i < 2; ++i) {
        input.inputs[i] = frame.inputs[i];
        input.raceClock[i] = frame.raceClock[i];
        input.padDriven[i] = frame.padDriven[i];
    }
    return input;
}

void appendRecordedFrame(std::string& out, const RecordedFrame& f) {
    uint8_t p[RECORDED_FRAME_BYTES];
    p[0] = static_cast<uint8_t>(FRAME_MARK);
    p[1] = packInputs(f.inputs);
    p[2] = static_cast<uint8_t>((f.pausedBefore ? PAUSED_FLAG : 0) | (f.padDriven[0] ? PAD_FLAGS[0] : 0) |
                                (f.padDriven[1] ? PAD_FLAGS[1] : 0));
    uint64_t clocks[2];
    std::memcpy(clocks, f.raceClock, sizeof clocks);
    const uint32_t sound = static_cast<uint32_t>(f.soundFrames);
    for (int i = 0; i < 8; ++i) {
        p[3 + i] = static_cast<uint8_t>(clocks[0] >> (8 * i));
        p[11 + i] = static_cast<uint8_t>(clocks[1] >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) p[19 + i] = static_cast<uint8_t>(sound >> (8 * i));
    const uint32_t sum = crc32(p, RECORDED_FRAME_BYTES - 4);
    for (int i = 0; i < 4; ++i) p[23 + i] = static_cast<uint8_t>(sum >> (8 * i));
    out.append(reinterpret_cast<const char*>(p), sizeof p);
}

std::string encodeRecordedFrame(const RecordedFrame& f) {
    std::string out;
    appendRecordedFrame(out, f);
    return out;
}

std::string encodeRecordingEnd(uint32_t frameCount) {
    std::string out(1, END_MARK);
    put32(out, frameCount);
    put32(out, crc32(out));
    return out;
}

RecordingCheck decodeRecording(const uint8_t* data, size_t size, Recording& out, std::string& error,
                               bool verifyChecksums) {
    out = Recording{};
    Reader in{data, size, 0};
    if (decodeHeader(in, out, error, verifyChecksums) != RecordingCheck::WHOLE) return RecordingCheck::DAMAGED;
    out.frames.reserve((size - in.pos) / RECORDED_FRAME_BYTES);

    for (;;) {
        const size_t start = in.pos;
        if (!in.has(1)) return cutAfter(out, error);
        const char mark = static_cast<char>(data[start]);
        if (mark == FRAME_MARK) {
            if (!in.has(RECORDED_FRAME_BYTES)) return cutAfter(out, error);
            in.pos += 1;
            RecordedFrame f;
            const auto inputs = static_cast<uint8_t>(in.take(1));
            const auto flags = static_cast<uint8_t>(in.take(1));
            f.inputs[0] = unpackInput(inputs & 0x0F);
            f.inputs[1] = unpackInput(static_cast<uint8_t>(inputs >> 4));
            f.pausedBefore = (flags & PAUSED_FLAG) != 0;
            for (int car = 0; car < 2; ++car) f.padDriven[car] = (flags & PAD_FLAGS[car]) != 0;
            f.raceClock[0] = in.takeDouble();
            f.raceClock[1] = in.takeDouble();
            f.soundFrames = in.take32s();
            const size_t checked = in.pos;
            const uint32_t sum = in.take32();
            if (verifyChecksums && sum != crc32(data + start, checked - start)) {
                error = "damaged frame " + std::to_string(out.frames.size() + 1) + at(start);
                return RecordingCheck::DAMAGED;
            }
            if ((flags & ~KNOWN_FLAGS) != 0 || !isFiniteNumber(f.raceClock[0]) || !isFiniteNumber(f.raceClock[1]) ||
                f.soundFrames < 0) {
                error = "damaged frame " + std::to_string(out.frames.size() + 1) + at(start) +
                        ": values out of range";
                return RecordingCheck::DAMAGED;
            }
            // The frame counter grows by one a frame and must not overflow.
            if (out.frames.size() >= static_cast<size_t>(INT32_MAX - out.start.frameCounter)) {
                error = "damaged: more frames than the frame counter can count";
                return RecordingCheck::DAMAGED;
            }
            out.frames.push_back(f);
        } else if (mark == END_MARK) {
            if (!in.has(RECORDING_END_BYTES)) return cutAfter(out, error);
            in.pos += 1;
            const uint32_t count = in.take32();
            const size_t checked = in.pos;
            const uint32_t sum = in.take32();
            if (verifyChecksums && sum != crc32(data + start, checked - start)) {
                error = "damaged end mark" + at(start);
                return RecordingCheck::DAMAGED;
            }
            if (count != out.frames.size()) {
                error = "damaged: the end mark counts " + std::to_string(count) + " frames, the file holds " +
                        std::to_string(out.frames.size());
                return RecordingCheck::DAMAGED;
            }
            if (in.pos != size) {
                error = "damaged: data after the end mark" + at(in.pos);
                return RecordingCheck::DAMAGED;
            }
            return RecordingCheck::WHOLE;
        } else {
            error = "damaged: unknown record" + at(start);
            return RecordingCheck::DAMAGED;
        }
    }
}

RecordingCheck loadRecording(const std::string& path, Recording& out, std::string& error) {
    std::error_code ec;
    // Asked first because on Unix a folder can be opened for reading and fails only at the read,
    // with a less useful message.
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a folder, not a race recording";
        return RecordingCheck::DAMAGED;
    }
    const std::string tooLarge =
        "too large for a race recording (more than " + std::to_string(MAX_RECORDING_BYTES >> 20) + " MB)";
    const auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be told, the error is passed over here and the limit is kept by the
    // read loop below.
    if (!ec && size > MAX_RECORDING_BYTES) {
        error = tooLarge;
        return RecordingCheck::DAMAGED;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return RecordingCheck::DAMAGED;
    }
    std::string bytes;
    char block[65536];
    // The last, shorter block makes read fail but still has a count, so it is taken in. 70000
    // bytes arrive as 65536 and 4464; the next read counts 0 and ends the loop.
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        // Tested before the append, so `bytes` does not grow past the limit even if the file grows
        // while it is read.
        if (bytes.size() + static_cast<size_t>(file.gcount()) > MAX_RECORDING_BYTES) {
            error = tooLarge;
            return RecordingCheck::DAMAGED;
        }
        bytes.append(block, static_cast<size_t>(file.gcount()));
    }
    // The loop ends in the same way at the end of the file and on a read error; only the error
    // sets bad().
    if (file.bad()) {
        error = "cannot read";
        return RecordingCheck::DAMAGED;
    }
    return decodeRecording(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}
