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

#include "record/recorder.h"
#include "record/recording.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"
#include "sim/race.h"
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

// The ring as it will be heard: its frames from the oldest written to the
// newest, so that where in the ring a race began writing does not count.
inline uint64_t soundRingHash(const EngineSound& sound) {
    uint64_t h = 1469598103934665603ull;
    const uint8_t* ring = sound.engineSoundBuffer + sizeof(WaveHeader);
    for (int32_t k = 1; k <= SOUND_RING_FRAMES; ++k) {
        const uint8_t* slot = ring + 4 * ((sound.soundWritePos + k) % SOUND_RING_FRAMES);
        for (int i = 0; i < 4; ++i) {
            h ^= slot[i];
            h *= 1099511628211ull;
        }
    }
    return h;
}

// What one race frame took in, and what it showed and left in the sound ring.
struct FrameSeen {
    FrameInput input;
    uint64_t pageHash = 0;
    uint64_t soundHash = 0;
    Race race;  // after the frame
    std::string recordingPath;
    double time = 0.0;  // the timer when the frame was done
};

inline std::vector<FrameSeen>& framesSeen() {
    static std::vector<FrameSeen> frames;
    return frames;
}

inline void noteReport(const RaceFrameReport& report) {
    FrameSeen f;
    f.input = report.input;
    f.pageHash = imageHash(screenPage(0));
    f.soundHash = soundRingHash(report.run->sound);
    f.race = *report.race;
    f.recordingPath = report.run->recorder.fd >= 0 ? report.run->recorder.currentPath : std::string();
    f.time = timerSeconds();
    framesSeen().push_back(f);
}

inline void noteFrame(const ReplayFrame&, const RaceFrameReport& report) { noteReport(report); }
inline void noteProgramFrame(void*, const RaceFrameReport& report) { noteReport(report); }

struct LiveRun {
    ReplayOutcome outcome;
    std::vector<FrameSeen> frames;
    std::vector<std::string> files;  // one per race, in the order raced
    std::vector<int16_t> audio;      // what the audio output played
};

// Runs a script with the recorder writing into `folder` ("" for none).
inline LiveRun runLive(const std::string& script, const std::string& folder,
                       void (*probe)(const ReplayFrame&, const RaceFrameReport&) = noteFrame) {
    framesSeen().clear();
    ReplayOptions options;
    options.recordDir = folder;
    options.frameProbe = probe;
    LiveRun run;
    run.outcome = runReplay(script, freshFolder("replay-out"), options);
    run.audio = scriptedAudio();
    EXPECT_EQ(run.outcome.error, "");
    run.frames = framesSeen();
    for (const FrameSeen& f : run.frames)
        if (!f.recordingPath.empty() && (run.files.empty() || run.files.back() != f.recordingPath))
            run.files.push_back(f.recordingPath);
    return run;
}

inline ProgramOptions noting() {
    ProgramOptions options;
    options.hooks.onRaceFrame = noteProgramFrame;
    return options;
}

// Played as `ravolta --play` plays it, over the scripted platform, with the
// theatre's controls hidden (H) so that the picture is the race's alone.
inline std::vector<FrameSeen> playHeadless(const Recording& recording, const ScriptedHooks& hooks = {}) {
    scriptedReset();
    scriptedSetHooks(hooks);
    scriptedQueueKey("h");
    framesSeen().clear();
    EXPECT_TRUE(playRecordedRace(recording, noting()));
    scriptedSetHooks(ScriptedHooks{});
    return framesSeen();
}

inline Recording readRecording(const std::string& path) {
    Recording r;
    std::string error;
    EXPECT_EQ(loadRecording(path, r, error), RecordingCheck::WHOLE) << path << ": " << error;
    return r;
}

// Every field of the race, the numbers compared as bits (so -0 differs from
// 0 and a NaN only equals the same NaN); `which` names the first that differs.
struct FirstDifference {
    const Race* other = nullptr;
    const char* car = "";
    std::string which;
    template <typename T>
    void operator()(const char* name, const T& field) {
        const auto offset = reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(base);
        if (which.empty() && std::memcmp(&field, reinterpret_cast<const char*>(other) + offset, sizeof(T)) != 0)
            which = std::string(car) + (car[0] != 0 ? "." : "") + name;
    }
    void enter(const char* name) { car = name; }
    void leave() { car = ""; }
    const Race* base = nullptr;
};

inline std::string firstDifference(const Race& a, const Race& b) {
    FirstDifference d;
    d.other = &b;
    d.base = &a;
    forEachRaceField(a, d);
    return d.which;
}

// Every frame's race bit for bit; stops at the first difference.
inline void expectSameRaces(const std::vector<FrameSeen>& expected, size_t from, const std::vector<FrameSeen>& got) {
    ASSERT_LE(from + got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string which = firstDifference(expected[from + i].race, got[i].race);
        ASSERT_EQ(which, "") << "frame " << i + 1;
    }
}

}  // namespace recordtest
