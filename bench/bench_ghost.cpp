// What a time trial's ghost costs a frame: a one-player frame of a time
// trial on circuit 1 (the views, the step, the page copy, one frame's engine
// sound) with its ghost a few frames ahead and in view, against the same
// frames with no trial at all. The difference is everything the trial adds
// (its bookkeeping, the ghost's step, its sprite blended, the notes); its
// share of the plain frame is the figure judged.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/paired_blocks.h"
#include "render/race_scene.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"
#include "shell/race_loop.h"
#include "sim/circuits.h"
#include "sim/race.h"
#include "sound/engine_sound.h"
#include "trial/ghost_lap.h"
#include "trial/time_trial.h"

namespace {


constexpr int32_t FRAME_SOUND_FRAMES = 1764;
// The player drives the ghost's lap this many frames behind it: some ten
// units back at speed, where the ghost is in view and drawn.
constexpr size_t LEAD_FRAMES = 6;

// One lap of circuit 1 from the start line, kept to the middle of the road.
GhostLap drivenLap(const Race& start) {
    GhostLap lap;
    lap.start = start;
    Race race = start;
    double clock = 0;
    while (race.cars[0].lapsDone < 1 && lap.frames.size() < 20000) {
        const CarState& car = race.cars[0];
        const float place = car.lateral + car.drift;
        LapFrame frame;
        frame.input.inputs[0] = DrivingInput{car.speed < 7.0f, false, place > 10.0f, place < -10.0f};
        clock += 0.04;
        frame.input.raceClock[0] = frame.input.raceClock[1] = clock;
        frame.soundFrames = FRAME_SOUND_FRAMES;
        stepRace(race, frame.input);
        lap.frames.push_back(frame);
    }
    timeGhostLap(lap);
    return lap;
}

struct TrialUnderWay {
    std::unique_ptr<RunState> run = std::make_unique<RunState>();
    RaceSession session;
    Race start;
    GhostLap lap;
    std::unique_ptr<TimeTrial> trial;
    size_t frameOfLap = 0;
    size_t frames = 0, ghostInView = 0;

    explicit TrialUnderWay(bool withTrial) {
        setPages(0, 1);
        makeGameImages(run->images);
        RaceSettings& settings = run->choice.settings;
        selectCircuit(settings, 1);
        settings.playerCount = 1;
        settings.soloRace = 1;
        settings.lapCount = ENDLESS_LAPS;
        run->choice.names[0] = "ANN";
        setUpRace(*run, session);
        start = session.race;
        lap = drivenLap(start);
        if (withTrial) {
            trial = std::make_unique<TimeTrial>();
            makeTimeTrialImages(*trial);
            session.trial = trial.get();
        }
        restart();
        setPages(1, 0);
    }
    ~TrialUnderWay() {
        scriptedReset();
        tearDownRace(*run, session);
        if (trial) releaseTimeTrialImages(*trial);
        releaseGameImages(run->images);
    }

    void restart() {
        session.race = start;
        frameOfLap = 0;
        if (trial) beginTimeTrial(*trial, start, session.names, session.skySeed, &lap, true);
    }

    // One pass of the race loop, without the wait for the frame's end.
    void frame() {
        FrameInput input = lap.frames[frameOfLap >= LEAD_FRAMES ? frameOfLap - LEAD_FRAMES : 0].input;
        if (frameOfLap < LEAD_FRAMES) input.inputs[0] = DrivingInput{};
        renderStepAndShow(*run, session, input);
        synthesizeEngine(run->sound, session.race, EngineVoices{0, true}, FRAME_SOUND_FRAMES);
        if (trial) {
            timeTrialFrameDone(*trial, session.race, input, FRAME_SOUND_FRAMES, false);
            ++frames;
            if (trial->view.ghost != nullptr &&
                placeInSingleView(session.race.settings, session.race.cars[0], *trial->view.ghost).visible)
                ++ghostInView;
        }
        raceFrameDone();
        // Back to the start before the player reaches the line.
        if (++frameOfLap + 1 >= lap.frames.size() + LEAD_FRAMES) restart();
        benchmark::ClobberMemory();
    }
};

// The trial's frames and the plain ones in turns, so that both see the same
// machine; the share is the median of the blocks' own shares.
void BM_GhostCost(benchmark::State& state) {
    TrialUnderWay withGhost(true);
    TrialUnderWay plain(false);
    auto ghostFrame = [&] { withGhost.frame(); };
    auto plainFrame = [&] { plain.frame(); };
    for (auto _ : state) ghostFrame();
    const PairedTiming timing = pairedBlocks(40, ghostFrame, plainFrame);
    state.counters["frame_us"] = timing.b * 1e6;
    state.counters["trial_frame_us"] = timing.a * 1e6;
    state.counters["ghost_percent"] = 100.0 * timing.excess;
    state.counters["ghost_in_view"] =
        withGhost.frames > 0 ? static_cast<double>(withGhost.ghostInView) / static_cast<double>(withGhost.frames) : 0.0;
}
BENCHMARK(BM_GhostCost)->Unit(benchmark::kMicrosecond);

}  // namespace
