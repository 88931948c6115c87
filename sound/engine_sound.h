// The engine sound: a sawtooth voice per car synthesised into a looping ring
// of 4096 stereo frames that sits behind a WAV header in one static block.
#pragma once
#include <cstdint>

constexpr int32_t SOUND_RING_FRAMES = 4096;

#pragma pack(push, 1)
struct WaveHeader {
    char riffTag[4];
    uint32_t riffSize;
    char waveTag[4];
    char fmtTag[4];
    uint32_t fmtSize;
    uint16_t formatCode;
    uint16_t channelCount;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char dataTag[4];
    uint32_t dataSize;
};
struct StereoFrame {
    int16_t left;
    int16_t right;
};
#pragma pack(pop)
static_assert(sizeof(WaveHeader) == 44);
static_assert(sizeof(StereoFrame) == 4);

constexpr int32_t ENGINE_SOUND_BYTES = 44 + 4 * SOUND_RING_FRAMES;  // 16,428
extern uint8_t engineSoundBuffer[ENGINE_SOUND_BYTES];

extern int32_t soundWritePos;
struct CarState;
// Whose engine each voice plays: the car whose view is shown, then the
// other one (car 1 and car 2, unless an online race drives car 2 here).
extern const CarState* engineVoiceCars[2];
extern double enginePhase[2];

void initWaveHeader(WaveHeader& header, uint32_t frameCount, uint32_t sampleRate,
                    uint16_t bitsPerSample, uint16_t channelCount);
void startEngineSound();
void stopEngineSound();
void synthesizeEngine(int32_t frames);
