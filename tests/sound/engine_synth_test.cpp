// The synthesiser's arithmetic and bookkeeping, checked on the ring bytes:
// how many frames land where, the pitch step, gains and placement, rounding
// per voice, the phase wrap, and the WAV header the audio output parses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/race.h"
#include "sound/engine_sound.h"

namespace {

// A value the synthesiser can never produce (its samples stay within 8192).
constexpr int16_t UNTOUCHED = 0x7ABC;

void setCar(CarState& car, float speed, float tone, float lateral) {
    car.speed = speed;
    car.engineTone = tone;
    car.lateral = lateral;
}

// A fresh synthesiser and a race whose cars the tests set; the voices of a
// one-player race (car 1's view) unless a test changes them.
class EngineSynth : public ::testing::Test {
protected:
    void SetUp() override { scriptedReset(); }
    void TearDown() override {
        stopEngineSound(sound);
        scriptedReset();
    }

    void synth(int32_t frames) { synthesizeEngine(sound, race, voices, frames); }

    uint8_t* ringBytes() { return sound.engineSoundBuffer + 44; }

    StereoFrame slotAt(int32_t k) {
        const uint8_t* p = ringBytes() + 4 * k;
        StereoFrame f;
        f.left = static_cast<int16_t>(p[0] | p[1] << 8);
        f.right = static_cast<int16_t>(p[2] | p[3] << 8);
        return f;
    }

    void fillRingWithUntouched() {
        for (int32_t k = 0; k < SOUND_RING_FRAMES; ++k) {
            uint8_t* p = ringBytes() + 4 * k;
            p[0] = p[2] = UNTOUCHED & 0xFF;
            p[1] = p[3] = UNTOUCHED >> 8;
        }
    }

    int32_t untouchedSlots() {
        int32_t n = 0;
        for (int32_t k = 0; k < SOUND_RING_FRAMES; ++k) n += slotAt(k).left == UNTOUCHED;
        return n;
    }

    EngineSound sound;
    Race race;
    EngineVoices voices{0, true};
    CarState& car1 = race.cars[0];
    CarState& car2 = race.cars[1];
    int32_t& soundWritePos = sound.soundWritePos;
    double (&enginePhase)[2] = sound.enginePhase;
    double& rivalSoundPan = sound.rivalSoundPan;
    double& rivalSoundVolume = sound.rivalSoundVolume;
};

using EngineWaveHeader = EngineSynth;

TEST_F(EngineSynth, NoFramesWritesNothingAndKeepsState) {
    setCar(car1, 5.0f, 1.0f, 0.0f);
    fillRingWithUntouched();
    soundWritePos = 123;
    enginePhase[0] = 0.2;
    enginePhase[1] = -0.3;
    for (int32_t frames : {0, -1, -4096, std::numeric_limits<int32_t>::min()}) {
        synth(frames);
        EXPECT_EQ(soundWritePos, 123) << frames;
        EXPECT_EQ(enginePhase[0], 0.2) << frames;
        EXPECT_EQ(enginePhase[1], -0.3) << frames;
        EXPECT_EQ(untouchedSlots(), SOUND_RING_FRAMES) << frames;
    }
}

TEST_F(EngineSynth, MoreThanOnePassWritesExactlyOnePass) {
    setCar(car1, 0.0f, 1.0f, 0.0f);
    fillRingWithUntouched();
    soundWritePos = 777;
    synth(5000);
    EXPECT_EQ(soundWritePos, 777);
    EXPECT_EQ(untouchedSlots(), 0);
    // The phase moved by 4096 steps, not 5000.
    const double step = 2.0 / 6615.0;
    const double expected = std::remainder(4096 * step, 1.0);
    EXPECT_NEAR(enginePhase[0], expected, 1e-9);
}

TEST_F(EngineSynth, SlotAdvancesBeforeWritingAndWrapsToZero) {
    setCar(car1, 0.0f, 1.0f, 0.0f);
    fillRingWithUntouched();
    soundWritePos = 4095;
    synth(2);
    EXPECT_EQ(soundWritePos, 1);
    EXPECT_NE(slotAt(0).left, UNTOUCHED);
    EXPECT_NE(slotAt(1).left, UNTOUCHED);
    EXPECT_EQ(slotAt(4095).left, UNTOUCHED);
    EXPECT_EQ(untouchedSlots(), SOUND_RING_FRAMES - 2);
}

TEST_F(EngineSynth, PitchStepIsComputedInDoubleFromTheFloatSpeed) {
    struct Case {
        float speed;
        double step;
    };
    // 0.1f promoted to double is 0.100000001490116...; single-precision
    // arithmetic would give a different step.
    const Case cases[] = {
        {0.0f, 2.0 / 6615.0},
        {10.0f, 22.0 / 6615.0},
        {0.1f, (2.0 + 0.20000000298023223876953125) / 6615.0},
    };
    for (const Case& c : cases) {
        enginePhase[0] = enginePhase[1] = 0.0;
        setCar(car1, c.speed, 1.0f, 0.0f);
        setCar(car2, c.speed, 1.0f, 0.0f);
        synth(1);
        EXPECT_EQ(enginePhase[0], c.step) << c.speed;
        EXPECT_EQ(enginePhase[1], c.step) << c.speed;
    }
    EXPECT_NE(static_cast<double>((2.0f + 2.0f * 0.1f) / 6615.0f), cases[2].step);
}

// Speed -1 makes the step exactly 0, so a phase set by the test is held and
// each sample shows gain x phase directly.
TEST_F(EngineSynth, PlacementAndGainsOfPlayerOne) {
    struct Case {
        float lateral;
        float tone;
        int16_t left;
        int16_t right;
    };
    // Phase 0.25: a gain of 4096 shows as 1024.
    const Case cases[] = {
        {0.0f, 1.0f, 1024, 1024},    {0.0f, 0.5f, 512, 512},     {-50.0f, 1.0f, 1536, 512},
        {-100.0f, 1.0f, 2048, 0},    {-130.0f, 1.0f, 2048, 0},   {100.0f, 1.0f, 0, 2048},
        {120.0f, 0.4f, 0, 819},      {0.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        setCar(car1, -1.0f, c.tone, c.lateral);
        setCar(car2, -1.0f, 0.0f, 0.0f);
        enginePhase[0] = 0.25;
        synth(1);
        EXPECT_EQ(slotAt(soundWritePos).left, c.left) << c.lateral << " " << c.tone;
        EXPECT_EQ(slotAt(soundWritePos).right, c.right) << c.lateral << " " << c.tone;
    }
}

TEST_F(EngineSynth, RivalVoicePlacement) {
    struct Case {
        int16_t players;
        double pan;
        double volume;
        float lateral2;
        int16_t left;
        int16_t right;
    };
    const Case cases[] = {
        // One player: placed by the pan alone, no centring term, faded.
        {1, 0.0, 1.0, 0.0f, 0, 2048},
        {1, -40.0, 1.0, 0.0f, 0, 2048},
        {1, 160.0, 1.0, 0.0f, 1024, 1024},
        {1, 320.0, 1.0, 0.0f, 2048, 0},
        {1, 400.0, 0.5, 0.0f, 1024, 0},
        {1, 160.0, 0.0, 0.0f, 0, 0},
        // Two players: placed by car 2's own lateral; pan and volume unused.
        {2, 320.0, 0.0, 100.0f, 0, 2048},
        {2, 0.0, 0.0, -100.0f, 2048, 0},
        {2, 0.0, 0.25, 0.0f, 1024, 1024},
    };
    for (const Case& c : cases) {
        voices.singleView = c.players == 1;
        rivalSoundPan = c.pan;
        rivalSoundVolume = c.volume;
        setCar(car1, -1.0f, 0.0f, 0.0f);
        setCar(car2, -1.0f, 1.0f, c.lateral2);
        enginePhase[1] = 0.25;
        synth(1);
        EXPECT_EQ(slotAt(soundWritePos).left, c.left) << c.players << " " << c.pan;
        EXPECT_EQ(slotAt(soundWritePos).right, c.right) << c.players << " " << c.pan;
    }
}

TEST_F(EngineSynth, SilentRivalKeepsItsPhaseMoving) {
    setCar(car1, 0.0f, 0.0f, 0.0f);
    setCar(car2, 5.0f, 1.0f, 0.0f);
    rivalSoundPan = 160.0;
    rivalSoundVolume = 0.0;
    synth(100);
    for (int32_t k = 1; k <= 100; ++k) {
        EXPECT_EQ(slotAt(k).left, 0);
        EXPECT_EQ(slotAt(k).right, 0);
    }
    EXPECT_NEAR(enginePhase[1], 100 * 12.0 / 6615.0, 1e-12);
}

// The running sum is a 16-bit integer between the voices: 2.5 -> 2, then
// 2 + 0.5 -> 2 (ties to even). Rounding the real sum once would give 3,
// rounding halves away from zero would give 4.
TEST_F(EngineSynth, EachVoiceIsRoundedToEvenIntoTheSum) {
    voices.singleView = false;
    setCar(car1, -1.0f, 1.0f, 0.0f);
    setCar(car2, -1.0f, 1.0f, 0.0f);
    enginePhase[0] = 2.5 / 4096.0;
    enginePhase[1] = 0.5 / 4096.0;
    synth(1);
    EXPECT_EQ(slotAt(1).left, 2);
    EXPECT_EQ(slotAt(1).right, 2);

    enginePhase[0] = -2.5 / 4096.0;
    enginePhase[1] = -0.5 / 4096.0;
    synth(1);
    EXPECT_EQ(slotAt(2).left, -2);
    // Little-endian bytes in the ring.
    const uint8_t* p = ringBytes() + 8;
    EXPECT_EQ(p[0], 0xFE);
    EXPECT_EQ(p[1], 0xFF);
}

TEST_F(EngineSynth, PhaseOfExactlyHalfStaysAndJustAboveWraps) {
    setCar(car1, 0.0f, 1.0f, 0.0f);
    setCar(car2, 0.0f, 0.0f, 0.0f);
    const double step = 2.0 / 6615.0;
    const double onHalf = 0.5 - step;
    ASSERT_EQ(onHalf + step, 0.5);
    enginePhase[0] = onHalf;
    synth(1);
    EXPECT_EQ(enginePhase[0], 0.5);
    EXPECT_EQ(slotAt(1).left, 2048);

    // The smallest phase that lands above 0.5.
    double aboveHalf = onHalf;
    while (aboveHalf + step <= 0.5) aboveHalf = std::nextafter(aboveHalf, 1.0);
    enginePhase[0] = aboveHalf;
    synth(1);
    EXPECT_GT(enginePhase[0], -0.5);
    EXPECT_LT(enginePhase[0], -0.5 + 1e-12);
    EXPECT_EQ(slotAt(2).left, -2048);
}

TEST_F(EngineWaveHeader, BytesOfTheEngineSoundAndOfOtherFormats) {
    const uint8_t engine[44] = {
        'R', 'I', 'F', 'F', 0x24, 0x40, 0x00, 0x00,  // 16,420
        'W', 'A', 'V', 'E', 'f',  'm',  't',  ' ',
        0x10, 0x00, 0x00, 0x00,                      // fmt size 16
        0x01, 0x00, 0x02, 0x00,                      // PCM, 2 channels
        0x44, 0xAC, 0x00, 0x00,                      // 44,100
        0x10, 0xB1, 0x02, 0x00,                      // 176,400
        0x04, 0x00, 0x10, 0x00,                      // block 4, 16 bits
        'd', 'a', 't', 'a',  0x00, 0x40, 0x00, 0x00, // 16,384
    };
    std::memset(sound.engineSoundBuffer, 0xEE, 44);
    startEngineSound(sound);
    EXPECT_EQ(std::memcmp(sound.engineSoundBuffer, engine, 44), 0);
    stopEngineSound(sound);

    // 12 bits per sample take one whole byte per channel in the block size.
    WaveHeader h;
    std::memset(&h, 0xEE, sizeof h);
    initWaveHeader(h, 100, 22050, 12, 3);
    const uint8_t other[44] = {
        'R', 'I', 'F', 'F', 0x50, 0x01, 0x00, 0x00,  // 300 + 36
        'W', 'A', 'V', 'E', 'f',  'm',  't',  ' ',
        0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00,
        0x22, 0x56, 0x00, 0x00,                      // 22,050
        0x66, 0x02, 0x01, 0x00,                      // 66,150
        0x03, 0x00, 0x0C, 0x00,
        'd', 'a', 't', 'a',  0x2C, 0x01, 0x00, 0x00, // 300
    };
    EXPECT_EQ(std::memcmp(&h, other, 44), 0);
}

TEST_F(EngineSynth, StartAndStopAskTheAudioOutputAndStartEachRaceSilent) {
    setCar(car1, 3.0f, 1.0f, 0.0f);
    synth(1234);
    ASSERT_NE(enginePhase[0], 0.0);

    startEngineSound(sound);
    EXPECT_EQ(scriptedLastPlayFlags(), 0x1Du);
    EXPECT_TRUE(scriptedSoundPlaying());
    stopEngineSound(sound);
    EXPECT_EQ(scriptedLastPlayFlags(), 0u);
    EXPECT_FALSE(scriptedSoundPlaying());
    startEngineSound(sound);
    EXPECT_TRUE(scriptedSoundPlaying());
    stopEngineSound(sound);

    // The write position runs on; the ring is silent and both voices start
    // at phase 0, as in the first race.
    EXPECT_EQ(soundWritePos, 1234);
    EXPECT_EQ(enginePhase[0], 0.0);
    EXPECT_EQ(enginePhase[1], 0.0);
    const std::vector<uint8_t> silence(4 * SOUND_RING_FRAMES, 0);
    EXPECT_EQ(std::memcmp(silence.data(), ringBytes(), silence.size()), 0);
    // Stopping leaves the ring as the race wrote it.
    synth(10);
    const std::vector<uint8_t> ring(ringBytes(), ringBytes() + 4 * SOUND_RING_FRAMES);
    stopEngineSound(sound);
    EXPECT_EQ(std::memcmp(ring.data(), ringBytes(), ring.size()), 0);
}

// The view of car 2 (this machine's car in an online race as the guest):
// car 2's engine is the first voice, placed by its own lateral, and car 1 is
// the rival, placed by the pan.
TEST_F(EngineSynth, TheViewsCarIsTheFirstVoice) {
    voices = EngineVoices{1, true};
    setCar(car1, -1.0f, 1.0f, 100.0f);
    setCar(car2, -1.0f, 1.0f, -100.0f);
    rivalSoundPan = 0.0;
    rivalSoundVolume = 1.0;
    enginePhase[0] = 0.25;  // car 2: all left
    enginePhase[1] = 0.0;
    synth(1);
    EXPECT_EQ(slotAt(1).left, 2048);
    EXPECT_EQ(slotAt(1).right, 0);
    enginePhase[0] = 0.0;
    enginePhase[1] = 0.25;  // car 1 at pan 0: all right, whatever its lateral
    synth(1);
    EXPECT_EQ(slotAt(2).left, 0);
    EXPECT_EQ(slotAt(2).right, 2048);
}

// What the single view hands the synthesiser: where the rival is and how loud,
// from the race as it stands; out of view it is silent and keeps its pan.
TEST_F(EngineSynth, TheSingleViewPlacesTheRival) {
    const struct {
        int viewCar;
        float ownLapPos, rivalLapPos, rivalLateral;
        double pan, volume;
    } cases[] = {
        {0, 500.0f, 500.0f, 60.0f, 60.0, 1.0},   {0, 500.0f, 520.0f, 0.0f, 0.0, 0.5},
        {1, 500.0f, 510.0f, -40.0f, -38.0, 0.75}, {0, 500.0f, 530.0f, 60.0f, 12.5, 0.0},
        {1, 500.0f, 499.0f, 60.0f, 12.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewCar << " " << c.rivalLapPos);
        CarState& own = race.cars[c.viewCar];
        CarState& rival = race.cars[1 - c.viewCar];
        own.lapPos = c.ownLapPos;
        own.segment = 5;
        rival.lapPos = c.rivalLapPos;
        rival.segment = 5;
        rival.lateral = c.rivalLateral;
        rivalSoundPan = 12.5;
        rivalSoundVolume = 0.75;
        placeRivalSound(sound, race, c.viewCar);
        EXPECT_DOUBLE_EQ(rivalSoundPan, c.pan);
        EXPECT_DOUBLE_EQ(rivalSoundVolume, c.volume);
    }
}

}  // namespace
