// A board run's set-up, its laps timed by frames, and its verification by
// running it again.
#include "board/board_run.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// What a time trial's set-up carries on from the race before it (the
// headings, engine tones and frame counter) and the run's best laps: nothing
// a lap's time depends on, and whatever the player's last race left, so a
// board takes them as they come (the recording's reader has checked them).
void takeCarriedOver(Race& expected, const Race& given) {
    for (int car = 0; car < 2; ++car) {
        expected.cars[car].heading = given.cars[car].heading;
        expected.cars[car].engineTone = given.cars[car].engineTone;
    }
    expected.frameCounter = given.frameCounter;
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        expected.bestLapTimes[i] = given.bestLapTimes[i];
        expected.bestLapSetBy[i] = given.bestLapSetBy[i];
    }
}

bool isBoardStart(const Race& start) {
    const RaceSettings& s = start.settings;
    if (s.playerCount != 1 || s.soloRace != 1 || s.trackIndex < 0 || s.trackIndex >= CIRCUIT_COUNT ||
        !isBoardLapCount(s.lapCount))
        return false;
    Race expected = boardRunStart(conditionsOf(start));
    takeCarriedOver(expected, start);
    return std::memcmp(&expected, &start, sizeof(Race)) == 0;
}

bool sameDriving(const DrivingInput& a, const DrivingInput& b) {
    return a.throttle == b.throttle && a.brake == b.brake && a.left == b.left && a.right == b.right;
}

// A time trial's car 2 never drives, and its clock never moves.
bool trialInputs(const std::vector<RecordedFrame>& frames, std::string& detail) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const RecordedFrame& f = frames[i];
        if (!sameDriving(f.inputs[1], DrivingInput{}) || f.padDriven[1] || f.raceClock[1] != 0.0) {
            detail = "frame " + std::to_string(i + 1) + " drives the second car, which a time trial never does";
            return false;
        }
    }
    return true;
}

std::string clockDetail(size_t frame, double reading) {
    return "frame " + std::to_string(frame) + ": the clock reads " + std::to_string(reading) + " s after " +
           std::to_string(static_cast<double>(frame) / FRAMES_PER_SECOND) + " s of frames";
}

RunFault checkClock(const std::vector<RecordedFrame>& frames, std::string& detail) {
    double before = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double reading = frames[i].raceClock[0];
        const double n = static_cast<double>(i + 1);
        const double byFrames = n / FRAMES_PER_SECOND;
        const RunFault fault = reading > byFrames * (1.0 + CLOCK_AHEAD_SHARE) + CLOCK_AHEAD_SECONDS ? RunFault::CLOCK_AHEAD
                               : reading < before || reading < (n - 1.0) / FRAMES_PER_SECOND - CLOCK_BEHIND_SECONDS
                                   ? RunFault::CLOCK_BEHIND
                                   : RunFault::NONE;
        if (fault != RunFault::NONE) {
            detail = clockDetail(i + 1, reading);
            return fault;
        }
        before = reading;
    }
    return RunFault::NONE;
}

std::vector<LapFrame> lapFramesOf(const std::vector<RecordedFrame>& frames, size_t first, size_t end) {
    std::vector<LapFrame> out;
    out.reserve(end - first);
    for (size_t i = first; i < end; ++i) {
        LapFrame f;
        f.input = frameInputOf(frames[i]);
        f.soundFrames = frames[i].soundFrames;
        f.pausedBefore = frames[i].pausedBefore;
        out.push_back(f);
    }
    return out;
}

std::string encodeFrames(std::string out, const std::vector<RecordedFrame>& frames) {
    out.reserve(out.size() + frames.size() * RECORDED_FRAME_BYTES + RECORDING_END_BYTES);
    for (const RecordedFrame& f : frames) appendRecordedFrame(out, f);
    out += encodeRecordingEnd(static_cast<uint32_t>(frames.size()));
    return out;
}

}  // namespace

Race boardRunStart(const RunConditions& conditions) {
    RaceSettings settings;
    selectCircuit(settings, conditions.track);
    settings.playerCount = 1;
    settings.soloRace = 1;
    settings.lapCount = conditions.laps;
    const float noBestLaps[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    Race race;
    initRace(race, settings, noBestLaps, conditions.seed);
    return race;
}

RunConditions conditionsOf(const Race& start) {
    return RunConditions{start.settings.trackIndex, start.settings.lapCount, start.random};
}

int16_t boardLaps(int16_t laps) { return laps == ENDLESS_LAPS ? 0 : laps; }
int16_t raceLaps(int16_t laps) { return laps == 0 ? ENDLESS_LAPS : laps; }
bool isBoardLapCount(int16_t laps) { return laps == ENDLESS_LAPS || (laps >= 1 && laps <= MAX_BOARD_LAPS); }

bool FrameLap::operator==(const FrameLap& other) const {
    return frames == other.frames && pad == other.pad &&
           std::memcmp(splits, other.splits, sizeof splits) == 0;
}

namespace {

// Every lap as its frames time it; with `starts` and `clockTimes`, also the
// race as each lap began and the lap as the race clock timed it (what a
// ghost shows), in the same one run.
std::vector<FrameLap> followRun(const Race& start, const std::vector<RecordedFrame>& frames, bool& endsOnLine,
                                std::vector<Race>* starts, std::vector<LapTimes>* clockTimes) {
    std::vector<FrameLap> laps;
    Race race = start;
    FrameLap lap;
    LapClock clock;
    startLapClock(clock, race, 0);
    if (starts != nullptr) starts->push_back(race);
    float lapsDone = race.cars[0].lapsDone;
    float segment = race.cars[0].segment;
    endsOnLine = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        stepRace(race, frameInputOf(frames[i]));
        const CarState& car = race.cars[0];
        lap.frames += 1;
        lap.pad = lap.pad || frames[i].padDriven[0];
        if (clockTimes != nullptr) {
            int entered = 0;
            followLap(clock, race, entered);
        }
        endsOnLine = car.lapsDone != lapsDone;
        if (endsOnLine) {
            laps.push_back(lap);
            lap = FrameLap{};
            lapsDone = car.lapsDone;
            segment = car.segment;
            if (clockTimes != nullptr) clockTimes->push_back(clock.times);
            if (starts != nullptr) starts->push_back(race);
            startLapClock(clock, race, 0);
            continue;
        }
        if (car.segment == segment) continue;
        segment = car.segment;
        // As the trial's own clock: segment 0 is entered at the line, not a split.
        const long entered = std::lrint(car.segment);
        if (entered >= 1 && entered < MAX_SEGMENTS) lap.splits[entered] = lap.frames;
    }
    return laps;
}

}  // namespace

std::vector<FrameLap> timeRunLaps(const Race& start, const std::vector<RecordedFrame>& frames, bool& endsOnLine) {
    return followRun(start, frames, endsOnLine, nullptr, nullptr);
}

int fastestLapIndex(const std::vector<FrameLap>& laps) {
    int best = -1;
    for (size_t i = 0; i < laps.size(); ++i)
        if (best < 0 || laps[i].frames < laps[static_cast<size_t>(best)].frames) best = static_cast<int>(i);
    return best;
}

double lapSeconds(int32_t frames) { return static_cast<double>(frames) / FRAMES_PER_SECOND; }

std::string claimText(const std::vector<FrameLap>& laps) {
    std::string text;
    for (size_t i = 0; i < laps.size(); ++i) {
        if (i > 0) text += ';';
        text += std::to_string(laps[i].frames) + ":";
        for (int s = 1; s < MAX_SEGMENTS; ++s) {
            if (s > 1) text += ',';
            text += std::to_string(laps[i].splits[s]);
        }
        text += laps[i].pad ? ":pad" : ":keyboard";
    }
    return text;
}

const char* runFaultText(RunFault fault) {
    switch (fault) {
    case RunFault::NONE: return "verified";
    case RunFault::TOO_LARGE: return "the run is larger than a board takes";
    case RunFault::DAMAGED: return "the run is not a whole recording";
    case RunFault::UNKNOWN_VERSION: return "the run was recorded by a game version this board does not know";
    case RunFault::NOT_A_TRIAL: return "the run does not start as a board's time trial";
    case RunFault::CHANGED_INPUTS: return "the run holds inputs a time trial never gives";
    case RunFault::CLOCK_AHEAD: return "the run's clock ran ahead of its frames: the game ran slowed down";
    case RunFault::CLOCK_BEHIND: return "the run's clock does not follow its frames";
    case RunFault::NOT_ON_LINE: return "the run does not end on the line";
    case RunFault::NO_LAP: return "the run holds no whole lap";
    case RunFault::WRONG_CLAIM: return "the laps claimed are not the laps the run gives";
    }
    return "refused";
}

RunFault verifyRun(const uint8_t* data, size_t size, const std::vector<std::string>& knownVersions,
                   const std::vector<FrameLap>& claim, VerifiedRun& out) {
    out = VerifiedRun{};
    if (size > MAX_RUN_BYTES) return RunFault::TOO_LARGE;
    auto run = std::make_unique<Recording>();
    const RecordingCheck check = decodeRecording(data, size, *run, out.detail);
    if (check != RecordingCheck::WHOLE || run->formatVersion != RECORDING_FORMAT_VERSION) {
        if (check == RecordingCheck::WHOLE) out.detail = "a recording of the first format";
        return RunFault::DAMAGED;
    }
    out.gameVersion = run->gameVersion;
    bool known = false;
    for (const std::string& v : knownVersions) known = known || v == run->gameVersion;
    if (!known) {
        out.detail = "recorded by ravolta " + run->gameVersion;
        return RunFault::UNKNOWN_VERSION;
    }
    if (!isBoardStart(run->start)) return RunFault::NOT_A_TRIAL;
    if (!trialInputs(run->frames, out.detail)) return RunFault::CHANGED_INPUTS;
    const RunFault clock = checkClock(run->frames, out.detail);
    if (clock != RunFault::NONE) return clock;

    bool endsOnLine = false;
    std::vector<Race> starts;
    std::vector<LapTimes> clockTimes;
    out.laps = followRun(run->start, run->frames, endsOnLine, &starts, &clockTimes);
    if (out.laps.empty()) return RunFault::NO_LAP;
    if (!(claim == out.laps)) {
        out.detail = "claimed " + claimText(claim) + ", the run gives " + claimText(out.laps);
        return RunFault::WRONG_CLAIM;
    }
    if (!endsOnLine) return RunFault::NOT_ON_LINE;
    out.conditions = conditionsOf(run->start);
    out.frameCount = static_cast<int32_t>(run->frames.size());
    out.fastest = fastestLapIndex(out.laps);

    // The fastest lap as the game races it: the race as it began and its frames.
    const size_t fastest = static_cast<size_t>(out.fastest);
    size_t first = 0;
    for (size_t i = 0; i < fastest; ++i) first += static_cast<size_t>(out.laps[i].frames);
    GhostLap& lap = out.lap;
    lap.start = starts[fastest];
    lap.car = 0;
    lap.frames = lapFramesOf(run->frames, first, first + static_cast<size_t>(out.laps[fastest].frames));
    lap.times = clockTimes[fastest];
    lap.names = run->names;
    lap.driver = trimmedName(run->names.cars[0]);
    lap.skySeed = run->skySeed;
    return RunFault::NONE;
}

std::string encodeLapRecording(const GhostLap& lap, const std::string& gameVersion) {
    Recording header;
    header.gameVersion = gameVersion;
    header.start = lap.start;
    header.names = lap.names;
    header.skySeed = lap.skySeed;
    std::vector<RecordedFrame> frames;
    frames.reserve(lap.frames.size());
    for (const LapFrame& f : lap.frames) frames.push_back(recordedOfLapFrame(f));
    return encodeFrames(encodeRecordingHeader(header), frames);
}

std::string encodeRun(const Recording& run) { return encodeFrames(encodeRecordingHeader(run), run.frames); }

RecordedFrame recordedOfLapFrame(const LapFrame& f) {
    RecordedFrame r;
    for (int car = 0; car < 2; ++car) {
        r.inputs[car] = f.input.inputs[car];
        r.raceClock[car] = f.input.raceClock[car];
        r.padDriven[car] = f.input.padDriven[car];
    }
    r.soundFrames = f.soundFrames;
    r.pausedBefore = f.pausedBefore;
    return r;
}
