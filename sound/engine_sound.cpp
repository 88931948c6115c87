// The engine sound: the static WAV block (header and 4096-frame ring), its
// start and stop, and the per-frame sawtooth synthesis of both engines into
// the ring, plus where the looping playback starts so that it trails the
// writer by a safe distance, and its restart when that distance is lost.
#include "sound/engine_sound.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "shell/base/platform.h"
#include "sim/race.h"

namespace {

constexpr uint32_t LOOPING_PLAY_FLAGS = SND_ASYNC | SND_MEMORY | SND_LOOP | SND_NOSTOP;
constexpr int32_t RING_OFFSET = static_cast<int32_t>(sizeof(WaveHeader));

// The writer and the player run at the same rate but are never told about
// each other, so their distance is fixed by where each starts. The writer
// hands over one frame period's worth of samples at a time; the player must
// always find, in the slot it reads, the sample written for the current
// pass: not yet overwritten by the next pass, and already written by this
// one. Right after a batch the player should therefore trail the newest
// written slot by the middle of the safe range [batch, ring - 1], so that
// a late batch and a player reading ahead in blocks both keep equal room.
constexpr int32_t BATCH_FRAMES = 1764;  // 0.04 s at 44,100 Hz
constexpr int32_t PLAYER_TRAIL = (BATCH_FRAMES + SOUND_RING_FRAMES) / 2;  // 2930
// Race set-up takes a few milliseconds between starting the sound and
// reading the clock from which the writer counts; the player runs on
// meanwhile. About 5 ms is allowed for it: the usual time on a desktop
// machine (the first race, loading cold, takes nearer 9 ms).
constexpr int32_t SETUP_ALLOWANCE = 220;

// The audio device's clock is not the timer's: tens of parts per million off
// on real hardware, several per cent for some drivers. The trail then creeps,
// and once it leaves [batch - 1, ring - 1] every batch is heard as a click
// (unread frames overwritten wrap the trail round to a small one). A device
// takes 512-frame blocks, so the position it reports right after a batch
// wobbles by up to a block about the true trail, and only now and then does
// a reading catch the wobble's far end: the restart fires half a block
// inside either limit. It lands at PLAYER_TRAIL, whose readings stay within
// a block of it and so inside the re-arming band one block in from the
// limits; no further restart is tried until a reading has come back there,
// so a device that cannot hold any trail is not restarted at every frame.
constexpr int32_t DEVICE_BLOCK_FRAMES = 512;
constexpr int32_t RESYNC_BELOW = BATCH_FRAMES + DEVICE_BLOCK_FRAMES / 2;              // 2020
constexpr int32_t RESYNC_ABOVE = SOUND_RING_FRAMES - DEVICE_BLOCK_FRAMES / 2;        // 3840
constexpr int32_t REARM_FROM = BATCH_FRAMES + DEVICE_BLOCK_FRAMES;                   // 2276
constexpr int32_t REARM_TO = SOUND_RING_FRAMES - DEVICE_BLOCK_FRAMES;                // 3584
static_assert(REARM_FROM + DEVICE_BLOCK_FRAMES <= PLAYER_TRAIL &&
              PLAYER_TRAIL + DEVICE_BLOCK_FRAMES <= REARM_TO);

void storeLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void storeLe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

void storeTag(uint8_t* at, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(tag[i]);
}

WaveHeader& engineWaveHeader(EngineSound& sound) {
    return *reinterpret_cast<WaveHeader*>(sound.engineSoundBuffer);
}

int32_t ringSlotBefore(int32_t slot, int32_t distance) {
    const int32_t s = (slot - distance) % SOUND_RING_FRAMES;
    return s < 0 ? s + SOUND_RING_FRAMES : s;
}

double leftShareOf(double placement) {
    if (placement > 1.0) return 1.0;
    if (placement < 0.0) return 0.0;
    return placement;
}

int16_t addVoice(int16_t sum, double gain, double phase) {
    return static_cast<int16_t>(std::lrint(static_cast<double>(sum) + gain * phase));
}

}  // namespace

void initWaveHeader(WaveHeader& header, uint32_t frameCount, uint32_t sampleRate,
                    uint16_t bitsPerSample, uint16_t channelCount) {
    const auto blockAlign = static_cast<uint16_t>((bitsPerSample / 8) * channelCount);
    const uint32_t dataSize = frameCount * blockAlign;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&header);
    storeTag(bytes + offsetof(WaveHeader, riffTag), "RIFF");
    storeLe32(bytes + offsetof(WaveHeader, riffSize), dataSize + 36);
    storeTag(bytes + offsetof(WaveHeader, waveTag), "WAVE");
    storeTag(bytes + offsetof(WaveHeader, fmtTag), "fmt ");
    storeLe32(bytes + offsetof(WaveHeader, fmtSize), 16);
    storeLe16(bytes + offsetof(WaveHeader, formatCode), 1);
    storeLe16(bytes + offsetof(WaveHeader, channelCount), channelCount);
    storeLe32(bytes + offsetof(WaveHeader, sampleRate), sampleRate);
    storeLe32(bytes + offsetof(WaveHeader, byteRate), sampleRate * blockAlign);
    storeLe16(bytes + offsetof(WaveHeader, blockAlign), blockAlign);
    storeLe16(bytes + offsetof(WaveHeader, bitsPerSample), bitsPerSample);
    storeTag(bytes + offsetof(WaveHeader, dataTag), "data");
    storeLe32(bytes + offsetof(WaveHeader, dataSize), dataSize);
}

void startEngineSound(EngineSound& sound) {
    // Nothing should be playing here, but the header is shared with the
    // output thread if something still is.
    lockAudio();
    initWaveHeader(engineWaveHeader(sound), SOUND_RING_FRAMES, 44100, 16, 2);
    // Every race starts as the first one does. The player begins well
    // behind the first batch, over slots the new race has not written: left
    // as they were, they would play the last 70 ms of the previous race's
    // engine. Silent, and with both voices back at phase 0, the sawtooth
    // rises out of the silence without a step.
    std::memset(sound.engineSoundBuffer + RING_OFFSET, 0, 4 * SOUND_RING_FRAMES);
    unlockAudio();
    sound.enginePhase[0] = sound.enginePhase[1] = 0.0;
    // The first batch continues after soundWritePos and covers the time from
    // the end of set-up on.
    setPlaybackStartFrame(ringSlotBefore(sound.soundWritePos, PLAYER_TRAIL + SETUP_ALLOWANCE));
    PlaySoundA(sound.engineSoundBuffer, nullptr, LOOPING_PLAY_FLAGS);
    sound.soundStarted = true;
    // Armed at once: a start that went wrong is set right at the first batch.
    sound.resyncArmed = true;
}

void stopEngineSound(EngineSound& sound) {
    PlaySoundA(nullptr, nullptr, SND_SYNC);
    sound.soundStarted = false;
}

void placeRivalSound(EngineSound& sound, const Race& race, int viewCar) {
    const RivalPlacement rival = placeRivalInSingleView(race, viewCar);
    sound.rivalSoundVolume = 0.0;
    if (!rival.visible) return;
    sound.rivalSoundPan = rival.pan;
    sound.rivalSoundVolume = 1.0 - 0.005 * rival.depth;
}

void synthesizeEngine(EngineSound& sound, const Race& race, const EngineVoices& voices, int32_t frames) {
    const bool onePlayer = voices.singleView;
    const int first = voices.singleView ? voices.firstCar : 0;
    const CarState* const cars[2] = {&race.cars[first], &race.cars[1 - first]};
    double* const enginePhase = sound.enginePhase;
    int32_t& soundWritePos = sound.soundWritePos;

    double placement[2];
    placement[0] = 0.5 - 0.005 * static_cast<double>(cars[0]->lateral);
    placement[1] = onePlayer ? 0.003125 * sound.rivalSoundPan
                             : 0.5 - 0.005 * static_cast<double>(cars[1]->lateral);

    double leftGain[2];
    double rightGain[2];
    double phaseStep[2];
    for (int v = 0; v < 2; ++v) {
        const double tone = static_cast<double>(cars[v]->engineTone);
        const double leftShare = leftShareOf(placement[v]);
        leftGain[v] = tone * leftShare * 8192.0;
        rightGain[v] = (8192.0 - 8192.0 * leftShare) * tone;
    }
    if (onePlayer) {
        leftGain[1] *= sound.rivalSoundVolume;
        rightGain[1] *= sound.rivalSoundVolume;
    }
    for (int v = 0; v < 2; ++v) {
        constexpr double two = static_cast<double>(2.0f);
        phaseStep[v] = (two + two * static_cast<double>(cars[v]->speed)) / 6615.0;
    }

    if (frames <= 0) return;
    // A whole pass is all the ring holds; the older part of a long gap is lost.
    const bool clamped = frames > SOUND_RING_FRAMES;
    if (clamped) frames = SOUND_RING_FRAMES;

    uint8_t* const ring = sound.engineSoundBuffer + RING_OFFSET;
    lockAudio();
    for (int32_t i = 0; i < frames; ++i) {
        int16_t left = 0;
        int16_t right = 0;
        soundWritePos += 1;
        if (soundWritePos >= SOUND_RING_FRAMES || soundWritePos < 0) soundWritePos = 0;
        for (int v = 0; v < 2; ++v) {
            enginePhase[v] += phaseStep[v];
            if (enginePhase[v] > 0.5) enginePhase[v] += -1.0;
            left = addVoice(left, leftGain[v], enginePhase[v]);
            right = addVoice(right, rightGain[v], enginePhase[v]);
        }
        uint8_t* slot = ring + 4 * soundWritePos;
        storeLe16(slot, static_cast<uint16_t>(left));
        storeLe16(slot + 2, static_cast<uint16_t>(right));
    }
    unlockAudio();

    if (!sound.soundStarted) return;
    // A gap longer than the ring (a pause, a very slow frame) moved the
    // player on further than the writer, and that distance would stay wrong
    // for the rest of the race. The ring has just been rewritten whole, so
    // restarting the loop at the right distance costs no further glitch.
    bool restart = clamped;
    if (!clamped) {
        const int32_t playing = playbackFrame();
        if (playing < 0) return;
        const int32_t trail = ringSlotBefore(soundWritePos, playing);
        if (!sound.resyncArmed)
            sound.resyncArmed = trail >= REARM_FROM && trail <= REARM_TO;
        else
            restart = trail < RESYNC_BELOW || trail > RESYNC_ABOVE;
    }
    if (restart) {
        PlaySoundA(nullptr, nullptr, SND_SYNC);
        setPlaybackStartFrame(ringSlotBefore(soundWritePos, PLAYER_TRAIL));
        PlaySoundA(sound.engineSoundBuffer, nullptr, LOOPING_PLAY_FLAGS);
        sound.resyncArmed = false;
    }
}

void copyNewestSound(const EngineSound& sound, int32_t count, int16_t* leftRight) {
    const uint8_t* const ring = sound.engineSoundBuffer + RING_OFFSET;
    count = std::clamp(count, 0, SOUND_RING_FRAMES);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* slot = ring + 4 * ringSlotBefore(sound.soundWritePos, k);
        int16_t* out = leftRight + 2 * static_cast<ptrdiff_t>(count - 1 - k);
        out[0] = static_cast<int16_t>(static_cast<uint16_t>(slot[0] | slot[1] << 8));
        out[1] = static_cast<int16_t>(static_cast<uint16_t>(slot[2] | slot[3] << 8));
    }
}
