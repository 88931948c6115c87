// Writes the recording reader's seed inputs: small recordings of the kinds
// the game writes (one and two players, a pause, slow frames, best laps set)
// and the ways a file ends (whole, cut between frames, cut inside one). The
// corpus keeps first-format files of the same kinds beside these.
// Usage: make_recording_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "record/recording.h"

namespace {

// Builds the recording from its arguments alone, with no clock or outside randomness, so the same
// call gives the same recording.
Recording race(int16_t players, int frames, uint64_t seed) {
    Recording r;
    r.gameVersion = "0.1.0";
    RaceSettings settings;
    settings.playerCount = players;
    settings.lapCount = 3;
    // The remainder keeps the circuit index within the tables for any seed.
    const auto track = static_cast<int16_t>(seed % CIRCUIT_COUNT);
    selectCircuit(settings, track);
    float best[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    r.names.cars[0] = "Ann            ";
    r.names.cars[1] = players == 2 ? "Bob            " : "Comp           ";
    // Odd seeds set a best lap and its holder's name together, on the circuit being raced.
    if (seed % 2 == 1) {
        best[track] = 41.5f;
        r.names.bestLapNames[track] = "Ann            ";
    }
    // These fields are set before initRace works on the same state, so the file holds them only as
    // far as that call leaves them alone.
    r.start.frameCounter = static_cast<int32_t>(seed * 977);
    r.start.cars[0].heading = static_cast<float>(seed) * 12.5f;
    r.start.cars[0].engineTone = r.start.cars[1].engineTone = 0.4f;
    initRace(r.start, settings, best, RandomState{{seed + 1, seed * 11, seed * 13, seed * 17}});
    r.skySeed = RandomState{{seed, seed * 3, seed * 5, seed * 7}};
    double clock = 0.0;
    for (int i = 0; i < frames; ++i) {
        RecordedFrame f;
        // The first two inputs are never on together, nor are the last two: i % 5 cannot be 1 and
        // 3 at once.
        f.inputs[0] = DrivingInput{i % 7 != 0, i % 7 == 0, i % 5 == 1, i % 5 == 3};
        f.inputs[1] = DrivingInput{players == 2 && i % 3 != 0, false, i % 11 == 2, false};
        f.pausedBefore = i == frames / 2;
        // At 44100 sound frames a second these are 2 s for the pause, 0.1 s for a slow frame and
        // 0.04 s for a normal one. The pause is tested first, so it wins if both fall on one
        // frame.
        f.soundFrames = f.pausedBefore ? 88200 : (i % 9 == 4 ? 4410 : 1764);
        f.raceClock[0] = clock;
        f.raceClock[1] = clock + 1e-6;
        // Advanced after the readings are stored, so each frame holds the time at its start: 0.0,
        // then 0.04 after a normal frame.
        clock += f.soundFrames / 44100.0;
        r.frames.push_back(f);
    }
    return r;
}

// Without the end record the file stops after its last full frame, as a recording cut between
// frames does.
std::string fileOf(const Recording& r, bool withEnd) {
    std::string out = encodeRecordingHeader(r);
    for (const RecordedFrame& f : r.frames) out += encodeRecordedFrame(f);
    if (withEnd) out += encodeRecordingEnd(static_cast<uint32_t>(r.frames.size()));
    return out;
}

bool writeTo(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
    out << bytes;
    // Tests opening and writing at once, since output to a stream that failed to open leaves it
    // failed.
    if (out) return true;
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_recording_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string twoPlayers = fileOf(race(2, 12, 2), true);
    bool ok = true;
    ok &= writeTo(dir, "format2_one_player.ravrec", fileOf(race(1, 10, 1), true));
    ok &= writeTo(dir, "format2_two_players.ravrec", twoPlayers);
    // With no frames the end record follows the header directly and carries a count of 0.
    ok &= writeTo(dir, "format2_no_frames.ravrec", fileOf(race(1, 0, 3), true));
    ok &= writeTo(dir, "format2_cut_between_frames.ravrec", fileOf(race(2, 6, 4), false));
    // The 20 bytes must exceed the end record but not reach past the last frame's start, or the
    // cut would not fall inside that frame.
    ok &= writeTo(dir, "format2_cut_inside_a_frame.ravrec", twoPlayers.substr(0, twoPlayers.size() - 20));
    return ok ? 0 : 1;
}
