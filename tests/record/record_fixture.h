// Shared by the recording tests: scripted races run live with the recorder
// on, what each live frame took in and showed, recorded races played back
// headless, and a bit-for-bit comparison of car records.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "record/playback.h"
#include "record/recorder.h"
#include "record/recording.h"
#include "shell/game.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/race_state.h"
#include "sim/car.h"
#include "sim/driving_input.h"
#include "sound/engine_sound.h"
#include "support/test_support.h"
#include "tools/replay/replay_runner.h"

namespace recordtest {

// A fresh, empty folder of the test's own (tests run side by side in
// processes of their own).
inline std::string freshFolder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("ravolta-rec-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

inline uint64_t soundRingHash() {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : engineSoundBuffer) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// What one race frame took in, and what it showed and left in the sound ring.
struct FrameSeen {
    DrivingInput inputs[2];
    double raceClock[2];
    uint64_t pageHash = 0;
    uint64_t soundHash = 0;
    CarState car1, car2;  // sprite and rival cleared
    std::string recordingPath;
    double time = 0.0;  // the timer when the frame was done
};

inline std::vector<FrameSeen>& framesSeen() {
    static std::vector<FrameSeen> frames;
    return frames;
}

inline CarState plainCar(const CarState& car) {
    CarState c = car;
    c.sprite = nullptr;
    c.rival = nullptr;
    return c;
}

inline void noteFrame() {
    FrameSeen f;
    for (int i = 0; i < 2; ++i) {
        f.inputs[i] = drivingInputs[i];
        f.raceClock[i] = lastRaceClock[i];
    }
    f.pageHash = imageHash(screenPage(0));
    f.soundHash = soundRingHash();
    f.car1 = plainCar(car1);
    f.car2 = plainCar(car2);
    f.recordingPath = currentRecordingPath();
    f.time = timerSeconds();
    framesSeen().push_back(f);
}

struct LiveRun {
    ReplayOutcome outcome;
    std::vector<FrameSeen> frames;
    std::vector<std::string> files;  // one per race, in the order raced
    std::vector<int16_t> audio;      // what the audio output played
};

// Runs a script with the recorder writing into `folder` ("" for none).
inline LiveRun runLive(const std::string& script, const std::string& folder, void (*probe)() = noteFrame) {
    framesSeen().clear();
    std::string error;
    if (!folder.empty()) {
        EXPECT_TRUE(startRecordingInto(folder, error)) << error;
    }
    LiveRun run;
    run.outcome = runReplay(script, freshFolder("replay-out"), probe);
    run.audio = scriptedAudio();
    stopRecording();
    EXPECT_EQ(run.outcome.error, "");
    run.frames = framesSeen();
    for (const FrameSeen& f : run.frames)
        if (!f.recordingPath.empty() && (run.files.empty() || run.files.back() != f.recordingPath))
            run.files.push_back(f.recordingPath);
    return run;
}

// The program's state as at its start, then start-up over the scripted
// platform, as `ravolta --play` has it.
inline void freshProgram() {
    scriptedReset();
    resetProgramState();
}

inline std::vector<FrameSeen> playHeadless(const Recording& recording, const ScriptedHooks& extra = {}) {
    freshProgram();
    ScriptedHooks hooks = extra;
    hooks.onRaceFrameDone = noteFrame;
    scriptedSetHooks(hooks);
    framesSeen().clear();
    EXPECT_TRUE(startUp());
    playRecordedRace(recording);
    releaseLongLivedImages();
    scriptedSetHooks(ScriptedHooks{});
    return framesSeen();
}

inline Recording readRecording(const std::string& path) {
    Recording r;
    std::string error;
    EXPECT_EQ(loadRecording(path, r, error), RecordingCheck::WHOLE) << path << ": " << error;
    return r;
}

// Every field of the car record but its sprite and rival, the numbers compared
// as bits (so -0 differs from 0 and a NaN only equals the same NaN).
inline bool sameBits(const CarState& a, const CarState& b, std::string& which) {
    auto differ = [&](const void* x, const void* y, size_t size, const char* name) {
        if (std::memcmp(x, y, size) == 0) return false;
        which = name;
        return true;
    };
    struct FloatField {
        const char* name;
        float CarState::*member;
    };
    static const FloatField FLOATS[] = {
        {"curve", &CarState::curve},           {"heading", &CarState::heading},
        {"curveRate", &CarState::curveRate},   {"lateral", &CarState::lateral},
        {"drift", &CarState::drift},           {"roadPhase", &CarState::roadPhase},
        {"segment", &CarState::segment},       {"segmentPos", &CarState::segmentPos},
        {"lapPos", &CarState::lapPos},         {"speed", &CarState::speed},
        {"engineTone", &CarState::engineTone}, {"fuel", &CarState::fuel},
        {"lapsDone", &CarState::lapsDone},     {"raceTime", &CarState::raceTime},
    };
    for (const FloatField& f : FLOATS)
        if (differ(&(a.*f.member), &(b.*f.member), sizeof(float), f.name)) return false;
    if (differ(a.tyreWear, b.tyreWear, sizeof a.tyreWear, "tyreWear")) return false;
    if (differ(&a.player, &b.player, sizeof a.player, "player")) return false;
    if (differ(&a.pitState, &b.pitState, sizeof a.pitState, "pitState")) return false;
    if (a.name != b.name) {
        which = "name";
        return false;
    }
    return true;
}

// Both cars of every frame bit for bit; stops at the first difference.
inline void expectSameCars(const std::vector<FrameSeen>& expected, size_t from, const std::vector<FrameSeen>& got) {
    ASSERT_LE(from + got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        std::string which;
        ASSERT_TRUE(sameBits(expected[from + i].car1, got[i].car1, which)) << "car 1 " << which << ", frame " << i + 1;
        ASSERT_TRUE(sameBits(expected[from + i].car2, got[i].car2, which)) << "car 2 " << which << ", frame " << i + 1;
    }
}

}  // namespace recordtest
