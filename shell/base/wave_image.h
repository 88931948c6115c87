// The RIFF/WAVE images PlaySoundA plays, as the audio backends read them:
// where the frames of an image are, inside the image itself, for the one
// format the game writes (PCM, 16-bit, stereo, 44,100 Hz), and the volume
// they leave at.
#pragma once
#include <cstdint>

struct WaveData {
    const uint8_t* frames = nullptr;  // first byte of the data chunk
    uint32_t frameCount = 0;          // 4-byte stereo frames
};

// Finds the fmt and data chunks. Only PCM, 16-bit, 2 channels, 44,100 Hz is
// accepted, and every chunk must lie inside the size the RIFF header gives.
bool parseWaveImage(const void* image, WaveData& out);

// A sample as it leaves for the device at a volume: times percent / 100,
// toward zero, held to the 16-bit range; 100 or more leaves it as it is.
int16_t sampleAtVolume(int16_t sample, int32_t percent);
