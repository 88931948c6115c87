// The blip: a triangle wave of 882 Hz (50 frames a period) in whole numbers,
// at a quarter of full scale, fading out linearly over its last half, the
// same on both channels.
#include "sound/blip_sound.h"

#include "shell/base/platform.h"
#include "sound/engine_sound.h"

namespace {

constexpr int32_t PERIOD = 50;
constexpr int32_t PEAK = 8192;

struct BlipImage {
    WaveHeader header;
    StereoFrame frames[BLIP_FRAMES];
};

BlipImage makeBlip() {
    BlipImage image{};
    initWaveHeader(image.header, BLIP_FRAMES, 44100, 16, 2);
    for (int32_t i = 0; i < BLIP_FRAMES; ++i) {
        const int32_t phase = i % PERIOD;
        const int32_t quarter = PERIOD / 4;
        // Up from 0 to the peak, down through 0 to minus it, and back.
        const int32_t wave = phase < quarter       ? phase * PEAK / quarter
                             : phase < 3 * quarter ? PEAK - (phase - quarter) * PEAK / quarter
                                                   : (phase - 3 * quarter) * PEAK / quarter - PEAK;
        const int32_t fade = i < BLIP_FRAMES / 2 ? BLIP_FRAMES / 2 : BLIP_FRAMES - i;
        const auto sample = static_cast<int16_t>(wave * fade / (BLIP_FRAMES / 2));
        image.frames[i] = StereoFrame{sample, sample};
    }
    return image;
}

}  // namespace

const void* blipSoundImage() {
    static const BlipImage image = makeBlip();
    return &image;
}

void playBlipSound() {
    PlaySoundA(nullptr, nullptr, SND_SYNC);
    PlaySoundA(blipSoundImage(), nullptr, SND_ASYNC | SND_MEMORY);
}
