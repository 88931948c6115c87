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

struct Race;

// The synthesiser's state for the run of the program: the WAV block the
// audio output loops (header and ring), the slot written last, both voices'
// phases, where the one-player view last placed the rival, and whether the
// looping playback is running. The program owns one; the audio output reads
// `engineSoundBuffer` while the game thread writes it.
struct EngineSound {
    alignas(16) uint8_t engineSoundBuffer[ENGINE_SOUND_BYTES] = {};
    int32_t soundWritePos = 0;
    double enginePhase[2] = {0.0, 0.0};
    double rivalSoundPan = 0.0;
    double rivalSoundVolume = 0.0;
    bool soundStarted = false;
    bool resyncArmed = false;
};

// Whose engines are heard and how: the car of the single view first with
// the other one placed by that view (the rival's pan and volume), or, with
// two views, car 1 and car 2 each placed by its own lateral.
struct EngineVoices {
    int firstCar = 0;
    bool singleView = true;
};

void initWaveHeader(WaveHeader& header, uint32_t frameCount, uint32_t sampleRate,
                    uint16_t bitsPerSample, uint16_t channelCount);
void startEngineSound(EngineSound& sound);
void stopEngineSound(EngineSound& sound);
// What the single view hands over each frame, before the cars move: the
// rival's pan when it is in view (kept otherwise) and its volume (0 out of view).
void placeRivalSound(EngineSound& sound, const Race& race, int viewCar);
void synthesizeEngine(EngineSound& sound, const Race& race, const EngineVoices& voices, int32_t frames);
// The ring's newest `count` frames (at most the whole ring), oldest first, as
// left and right samples: what the synthesiser wrote last, for a consumer
// other than the audio output (the video export).
void copyNewestSound(const EngineSound& sound, int32_t count, int16_t* leftRight);
