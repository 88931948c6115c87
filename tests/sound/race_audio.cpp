// Scripted races for the engine-sound tests (see race_audio.h).
#include "race_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"

namespace {

// This goes in the right channel of each marked slot. As a number it is 23,130, beyond the 8192
// the synthesiser's samples stay within, so neither engine sound nor silence can pass for a mark.
constexpr int16_t MARKER_TAG = 0x5A5A;

uint8_t* ring(EngineSound& sound) { return sound.engineSoundBuffer + 44; }

// Each slot names itself, so the first frame played tells where the player
// began; every slot is overwritten before the steady part of the race.
void markRing(EngineSound& sound) {
    for (int32_t k = 0; k < SOUND_RING_FRAMES; ++k) {
        const int16_t frame[2] = {static_cast<int16_t>(k), MARKER_TAG};
        std::memcpy(ring(sound) + 4 * k, frame, 4);
    }
}

std::vector<uint8_t> ringCopy(EngineSound& sound) { return {ring(sound), ring(sound) + 4 * SOUND_RING_FRAMES}; }

}  // namespace

// Playback is stopped before the state it plays from is replaced. Clearing the platform also
// empties what earlier races captured.
void resetSound(EngineSound& sound) {
    stopEngineSound(sound);
    scriptedReset();
    sound = EngineSound{};
}

// Periods per frame, kept in double because single precision gives a different step. Speed 0 gives
// 2 / 6615, a period of 3307.5 frames; speed 10 gives 22 / 6615.
double phaseStepFor(float speed) { return (2.0 + 2.0 * static_cast<double>(speed)) / 6615.0; }

// Plays one race on the scripted clock: each pass works, waits out the frame, turns the elapsed
// time into a batch of frames and logs where writer and player stand. The random draws come from
// the plan's seed alone, so a plan repeats exactly.
RaceLog runRace(const RacePlan& plan, EngineSound& sound) {
    std::mt19937 rng(plan.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    Race race;
    race.settings.playerCount = plan.playerCount;
    CarState& car1 = race.cars[0];
    CarState& car2 = race.cars[1];
    car1.speed = plan.speed1;
    car2.speed = plan.speed2;
    car1.engineTone = 1.0f;
    car2.engineTone = 1.0f;
    // Each channel must carry a single sawtooth for channelModel to describe it. Alone, car 1
    // sounds equally on both sides with the rival muted; with two players, laterals of -100 and
    // 100 put car 1 wholly left and car 2 wholly right.
    if (plan.playerCount == 1) {
        sound.rivalSoundPan = 160.0;
        sound.rivalSoundVolume = 0.0;
    } else {
        car1.lateral = -100.0f;
        car2.lateral = 100.0f;
    }
    const EngineVoices voices{0, plan.playerCount == 1};
    // A negative value keeps the position the previous race ended on, since starting the sound
    // does not reset it.
    if (plan.leftoverPos >= 0) sound.soundWritePos = plan.leftoverPos;

    scriptedSetAudioRate(plan.audioRate);
    scriptedSetAudioBlock(plan.audioBlock);
    scriptedAdvance(plan.blockPhase / plan.audioRate);

    RaceLog log;
    log.startTime = scriptedTime();
    log.firstFrame = static_cast<int64_t>(scriptedAudio().size() / 2);
    const int startsBefore = scriptedPlayStarts();
    startEngineSound(sound);
    if (plan.startAtZero) {
        // The running sound has to be stopped first: with SND_NOSTOP the second call would give
        // way to it. The new start begins at the first data frame.
        PlaySoundA(nullptr, nullptr, SND_SYNC);
        PlaySoundA(sound.engineSoundBuffer, nullptr, SND_ASYNC | SND_MEMORY | SND_LOOP | SND_NOSTOP);
    }
    // The start silences the ring; the marks go in after it, before the
    // player has taken a frame.
    markRing(sound);
    scriptedAdvance(plan.setupSeconds);
    // Taken after the set-up time, so the player is already that far ahead when the writer starts
    // counting.
    double audioClock = timerSeconds();
    // Entry 0 is the ring before any batch, so entry n is the ring after n batches;
    // blockReaderStream indexes by that.
    if (plan.keepRings) log.rings.push_back(ringCopy(sound));

    for (int frame = 0; scriptedTime() < log.startTime + plan.seconds; ++frame) {
        if (plan.perFrame) plan.perFrame(frame, scriptedTime() - log.startTime, race, sound);
        if (frame == plan.pauseAt) scriptedAdvance(plan.pauseSeconds);
        scriptedSetWorkload(frame == plan.slowFrameAt ? plan.slowFrameSeconds
                                                      : plan.maxWorkload * unit(rng));
        waitForElapsed(audioClock, FRAME_PERIOD);
        if (plan.maxLateness > 0.0) scriptedAdvance(plan.maxLateness * unit(rng));
        const double now = timerSeconds();
        const auto frames = static_cast<int32_t>(std::lrint((now - audioClock) * SOUND_SAMPLE_RATE));
        // Moves on by the whole frames handed over, not to now, so the rounding remainder carries
        // into the next batch. If 735.4 frames are due, 735 are written and 0.4 stays owed;
        // setting the clock to now would let writer and player drift apart.
        audioClock = audioClock + frames / SOUND_SAMPLE_RATE;
        const int starts = scriptedPlayStarts();
        synthesizeEngine(sound, race, voices, frames);
        log.writes.push_back({now, static_cast<int64_t>(scriptedAudio().size() / 2), sound.soundWritePos,
                              frames, playbackFrame(), scriptedPlayStarts() != starts});
        if (plan.keepRings) log.rings.push_back(ringCopy(sound));
    }
    scriptedSetWorkload(0.0);
    // The deliberate starts are taken off: one normally, two when the player was put back to frame
    // 0.
    log.restarts = scriptedPlayStarts() - startsBefore - (plan.startAtZero ? 2 : 1);
    stopEngineSound(sound);
    log.endFrame = static_cast<int64_t>(scriptedAudio().size() / 2);

    const std::vector<int16_t>& audio = scriptedAudio();
    // Without a mark in the first captured frame, startSlot keeps its initial value, which tells
    // the caller that the start is unknown.
    if (static_cast<int64_t>(audio.size() / 2) > log.firstFrame &&
        audio[2 * log.firstFrame + 1] == MARKER_TAG)
        log.startSlot = audio[2 * log.firstFrame];
    return log;
}

Stream capturedStream() { return Stream{0, scriptedAudio()}; }

// Rebuilds what a reader copying whole blocks would have played. It needs a race run with
// keepRings and a known startSlot.
Stream blockReaderStream(const RaceLog& log, int32_t blockFrames, int32_t shiftFrames,
                         int32_t earlyBlocks) {
    Stream s;
    s.first = log.firstFrame;
    s.samples.resize(2 * static_cast<size_t>(log.endFrame - log.firstFrame));
    for (int64_t k = 0;; ++k) {
        const int64_t begin = log.firstFrame + k * blockFrames;
        if (begin >= log.endFrame) break;
        // The continuous reader plays frame g once the clock reaches (g + 1) / 44,100.
        const double readTime =
            std::max(log.startTime, (begin + 1 + shiftFrames - int64_t{earlyBlocks} * blockFrames) /
                                        SOUND_SAMPLE_RATE);
        // The ring as it stood then: after the last batch written before it.
        const auto later = std::lower_bound(
            log.writes.begin(), log.writes.end(), readTime,
            [](const WriteRecord& w, double t) { return w.time < t; });
        // The number of batches before readTime is also the index of the ring they left.
        const std::vector<uint8_t>& r = log.rings[static_cast<size_t>(later - log.writes.begin())];
        for (int64_t g = begin; g < std::min(begin + blockFrames, log.endFrame); ++g) {
            const int64_t slot = (log.startSlot + (g - log.firstFrame)) % SOUND_RING_FRAMES;
            std::memcpy(&s.samples[2 * (g - s.first)], &r[4 * slot], 4);
        }
    }
    return s;
}

// Must match the voices runRace sets up. Gain times a phase between -0.5 and 0.5 gives peaks of
// 2048 for one player and 4096 for two.
ChannelModel channelModel(const RacePlan& plan, int channel) {
    if (plan.playerCount == 1) return {4096.0, phaseStepFor(plan.speed1)};
    return {8192.0, phaseStepFor(channel == 0 ? plan.speed1 : plan.speed2)};
}

namespace {

// samples[0] is frame `first`; the stream ends before frame `end`.
int64_t clicksIn(const int16_t* samples, int64_t first, int64_t end, int64_t from, int64_t to,
                 const ChannelModel& left, const ChannelModel& right, std::vector<int64_t>* where) {
    const ChannelModel models[2] = {left, right};
    auto at = [&](int64_t frame, int c) { return samples[2 * (frame - first) + c]; };
    int64_t clicks = 0;
    // Each frame is compared with the one before it, so the stream's first frame cannot be judged.
    for (int64_t g = std::max(from, first + 1); g < std::min(to, end); ++g) {
        bool smooth = true;
        for (int c = 0; c < 2; ++c) {
            // At speed 0 and gain 4096 the rise is about 1.24 a frame; where the phase wraps, the
            // same step drops by 4096 less that rise. Any other difference is a click.
            const double rise = models[c].gain * models[c].step;
            const double diff = at(g, c) - at(g - 1, c);
            // Each sample is rounded, so a step may be off by one either way.
            smooth = smooth && (std::fabs(diff - rise) <= 1.5 ||
                                std::fabs(diff - (rise - models[c].gain)) <= 1.5);
        }
        // A jump in both channels at once counts as one click.
        if (!smooth) {
            ++clicks;
            if (where) where->push_back(g);
        }
    }
    return clicks;
}

}  // namespace

int64_t countClicks(const Stream& s, int64_t from, int64_t to, const ChannelModel& left,
                    const ChannelModel& right, std::vector<int64_t>* where) {
    return clicksIn(s.samples.data(), s.first, s.end(), from, to, left, right, where);
}

int64_t countPlayedClicks(int64_t from, int64_t to, const ChannelModel& left,
                          const ChannelModel& right, std::vector<int64_t>* where) {
    // Reads the capture in place, sparing the copy that capturedStream makes.
    const std::vector<int16_t>& audio = scriptedAudio();
    return clicksIn(audio.data(), 0, static_cast<int64_t>(audio.size() / 2), from, to, left, right,
                    where);
}

int32_t reportedTrail(const WriteRecord& w) {
    // Adding a ring length keeps the remainder from going negative: newest 100 with the player at
    // 4000 gives 196.
    return (w.newest - w.playerSlot + SOUND_RING_FRAMES) % SOUND_RING_FRAMES;
}

int64_t steadyFrom(const RaceLog& log) {
    int32_t written = 0;
    for (const WriteRecord& w : log.writes) {
        // Tested before this batch is added, so the earlier batches alone have replaced every
        // mark. With batches of 735 the seventh record is returned, after 4410 frames. A race too
        // short for a full pass gives an empty range.
        if (written >= SOUND_RING_FRAMES) return w.playerFrame;
        written += w.frames;
    }
    return log.endFrame;
}

// After the last batch nothing refills the ring, so what is played from there on is not judged.
int64_t steadyTo(const RaceLog& log) { return log.writes.empty() ? 0 : log.writes.back().playerFrame; }

Distances distances(const RaceLog& log) {
    Distances d{-1, SOUND_RING_FRAMES, -1, SOUND_RING_FRAMES, SOUND_RING_FRAMES};
    int32_t previousTrail = -1;
    int64_t previousFrame = 0;
    for (const WriteRecord& w : log.writes) {
        // Derived from the capture, not the reported position; it holds while the player runs on
        // without a restart.
        const int64_t playerSlot = (log.startSlot + (w.playerFrame - log.firstFrame)) % SOUND_RING_FRAMES;
        const auto trail =
            static_cast<int32_t>((w.newest - playerSlot + SOUND_RING_FRAMES) % SOUND_RING_FRAMES);
        if (d.firstTrail < 0) d.firstTrail = trail;
        d.minTrail = std::min(d.minTrail, trail);
        d.maxTrail = std::max(d.maxTrail, trail);
        // Slots the writer could still fill before overwriting an unread one: a trail of 3000
        // leaves 1095.
        d.highMargin = std::min(d.highMargin, SOUND_RING_FRAMES - 1 - trail);
        if (previousTrail >= 0) {
            const auto read = static_cast<int32_t>(w.playerFrame - previousFrame);
            // Fresh frames left when this batch arrived. The newest slot is itself unread, hence
            // the 1: a trail of 2000 with 735 played since leaves 1266. Below zero, the player ran
            // into stale frames.
            d.lowMargin = std::min(d.lowMargin, previousTrail + 1 - read);
        }
        previousTrail = trail;
        previousFrame = w.playerFrame;
    }
    return d;
}

double sawtoothFrequency(const Stream& s, int64_t from, int64_t to, int channel) {
    int64_t firstWrap = -1;
    int64_t lastWrap = -1;
    int64_t wraps = 0;
    for (int64_t g = std::max(from, s.first + 1); g < std::min(to, s.end()); ++g) {
        // The rise per frame is far smaller than 1000 and a wrap drops by thousands, so the
        // threshold picks out wraps alone.
        if (s.at(g, channel) - s.at(g - 1, channel) < -1000) {
            if (firstWrap < 0) firstWrap = g;
            lastWrap = g;
            ++wraps;
        }
    }
    // One wrap bounds no whole period, and the division below would be by zero.
    if (wraps < 2) return 0.0;
    // Three wraps spanning 6615 frames are two periods, about 13.33 Hz. Measuring from first to
    // last spreads the one-frame uncertainty over the whole range.
    return static_cast<double>(wraps - 1) * SOUND_SAMPLE_RATE / static_cast<double>(lastWrap - firstWrap);
}
