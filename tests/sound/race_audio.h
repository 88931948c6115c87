// Races driven the way the program drives them, on the scripted platform, for
// listening to what the audio output played: the set-up, the paced frame loop
// with its sound bookkeeping, optional jitter, slow frames and a pause, a
// player whose clock runs fast or slow or that reads in blocks; a log of where
// writer and player stood at every batch; an emulated block reader replayed
// from ring snapshots; and a click counter for sawtooth streams.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/race.h"
#include "sound/engine_sound.h"

struct RacePlan {
    int16_t playerCount = 1;
    float speed1 = 0.0f;
    float speed2 = 0.0f;
    int32_t leftoverPos = -1;    // forced soundWritePos before the start, or -1
    double setupSeconds = 0.003;  // from startEngineSound to reading audioClock
    double seconds = 2.0;         // race length from the start
    double maxWorkload = 0.005;   // uniform 0..max added before each pacing wait
    double maxLateness = 0.0;     // uniform 0..max the pacing wait overruns by
    bool startAtZero = false;     // restart the player at data frame 0 (no lead)
    int slowFrameAt = -1;         // this frame takes slowFrameSeconds of work
    double slowFrameSeconds = 0.1;
    int pauseAt = -1;             // before this frame the clock runs pauseSeconds
    double pauseSeconds = 10.0;
    uint32_t seed = 1;
    bool keepRings = true;
    double audioRate = 44100.0;  // the player's frames per second of timer time
    int32_t audioBlock = 1;      // frames the player takes at a time
    int32_t blockPhase = 0;      // frames of the first block gone before the start
    // Called before every batch, like the car updates, to change the cars
    // and where the single view places the rival.
    void (*perFrame)(int frame, double raceSeconds, Race& race, EngineSound& sound) = nullptr;
};

struct WriteRecord {
    double time;
    int64_t playerFrame;  // frames the player had read (capture index) at the batch
    int32_t newest;       // soundWritePos after the batch
    int32_t frames;       // as handed to synthesizeEngine
    int32_t playerSlot;   // playbackFrame() after the batch
    bool restarted;       // playback was started again during the batch
};

struct RaceLog {
    double startTime = 0.0;
    int64_t firstFrame = 0;  // capture index of the first frame played
    int64_t endFrame = 0;    // capture index where playback stopped
    int32_t startSlot = -1;  // ring slot the player began at
    int restarts = 0;        // playback starts after the race's own
    std::vector<WriteRecord> writes;
    std::vector<std::vector<uint8_t>> rings;  // [0] before the first batch, [i + 1] after batch i
};

// The synthesiser as at program start, on a freshly reset scripted platform.
void resetSound(EngineSound& sound);

// Sets the cars up (1 player: voice 1 centred, rival muted; 2 players: car 1
// hard left, car 2 hard right, so each channel carries one voice) and runs
// one race on the scripted platform, which must have been reset before, with
// the run's synthesiser `sound` (whatever the race before left in it).
RaceLog runRace(const RacePlan& plan, EngineSound& sound);

// Stereo samples addressed by capture frame index.
struct Stream {
    int64_t first = 0;
    std::vector<int16_t> samples;
    int64_t end() const { return first + static_cast<int64_t>(samples.size() / 2); }
    int16_t at(int64_t frame, int channel) const { return samples[2 * (frame - first) + channel]; }
};
Stream capturedStream();

// What a reader taking blockFrames at a time would have played: block k is
// read at once, shiftFrames after the moment the continuous reader reaches
// its first frame, and earlyBlocks whole blocks ahead of that. Only for races
// in which the player was never restarted (no batch longer than the ring).
Stream blockReaderStream(const RaceLog& log, int32_t blockFrames, int32_t shiftFrames,
                         int32_t earlyBlocks);

struct ChannelModel {
    double gain;  // peak-to-peak of the channel's single voice
    double step;  // phase step per frame
};
ChannelModel channelModel(const RacePlan& plan, int channel);

// Frames in [from, to) whose step from the previous frame is neither the
// sawtooth's rise nor its wrap.
int64_t countClicks(const Stream& s, int64_t from, int64_t to, const ChannelModel& left,
                    const ChannelModel& right, std::vector<int64_t>* where = nullptr);
// The same over what the scripted platform played, without copying it.
int64_t countPlayedClicks(int64_t from, int64_t to, const ChannelModel& left,
                          const ChannelModel& right, std::vector<int64_t>* where = nullptr);

// Frames of the race after every ring slot has been written once.
int64_t steadyFrom(const RaceLog& log);
int64_t steadyTo(const RaceLog& log);

// Where the player stood behind the newest written slot.
struct Distances {
    int32_t firstTrail;  // right after the first batch
    int32_t minTrail;    // right after a batch, over the race
    int32_t maxTrail;
    int32_t lowMargin;   // fresh frames still unread just before a batch (least)
    int32_t highMargin;  // room before the writer would overwrite unread frames (least)
};
Distances distances(const RaceLog& log);

// Where the player stood behind the newest slot right after a batch, as the
// platform reports it.
int32_t reportedTrail(const WriteRecord& w);

// Wraps per second of a channel's sawtooth over [from, to).
double sawtoothFrequency(const Stream& s, int64_t from, int64_t to, int channel);

double phaseStepFor(float speed);
