// The SDL backend's audio output: WAV parsing, the looping player that the
// callback runs (passes, re-read samples, start frame, refusal, stop), the
// live device under the dummy driver and the position it reports, real
// output through the disk driver, the device running from the moment the
// window opens, and a game without any audio device.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "sdl/sdl_test_support.h"
#include "shell/platform_sdl_audio.h"

namespace {

constexpr uint32_t ENGINE_FLAGS = SND_ASYNC | SND_MEMORY | SND_LOOP | SND_NOSTOP;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Left samples of n frames taken from the player.
std::vector<int16_t> takeLeft(LoopingSound& sound, int n) {
    std::vector<uint8_t> out(4 * n, 0x55);
    fillFromLoopingSound(sound, out.data(), n);
    std::vector<int16_t> left;
    for (int i = 0; i < n; ++i) left.push_back(sampleAt(out, 2 * i));
    return left;
}

TEST(SdlWaveImage, FindsTheFramesOfAStandardImage) {
    std::vector<uint8_t> image = makeWave(4096);
    WaveData wave;
    ASSERT_TRUE(parseWaveImage(image.data(), wave));
    EXPECT_EQ(wave.frames, image.data() + 44);
    EXPECT_EQ(wave.frameCount, 4096u);
}

TEST(SdlWaveImage, SkipsOtherChunksIncludingPadding) {
    std::vector<uint8_t> image;
    putTag(image, "RIFF");
    putLe32(image, 0);
    putTag(image, "WAVE");
    putTag(image, "LIST");
    putLe32(image, 3);
    image.insert(image.end(), {'a', 'b', 'c', 0});  // odd size, one pad byte
    putFmtChunk(image, {});
    putTag(image, "junk");
    putLe32(image, 2);
    image.insert(image.end(), {0, 0});
    const size_t dataAt = image.size() + 8;
    putDataChunk(image, 7);
    finishRiff(image);
    WaveData wave;
    ASSERT_TRUE(parseWaveImage(image.data(), wave));
    EXPECT_EQ(wave.frames, image.data() + dataAt);
    EXPECT_EQ(wave.frameCount, 7u);
}

TEST(SdlWaveImage, RefusesWhatItCannotPlay) {
    auto withByte = [](size_t at, uint8_t value) {
        std::vector<uint8_t> image = makeWave(64);
        image[at] = value;
        return image;
    };
    auto formatOnly = [] {
        std::vector<uint8_t> image;
        putTag(image, "RIFF");
        putLe32(image, 0);
        putTag(image, "WAVE");
        putFmtChunk(image, {});
        finishRiff(image);
        return image;
    };
    auto dataOnly = [] {
        std::vector<uint8_t> image;
        putTag(image, "RIFF");
        putLe32(image, 0);
        putTag(image, "WAVE");
        putDataChunk(image, 64);
        finishRiff(image);
        return image;
    };
    auto riffTooShort = [] {
        std::vector<uint8_t> image = makeWave(64);
        const uint32_t size = 36 + 4 * 32;  // says the data chunk runs past the image
        std::memcpy(image.data() + 4, &size, 4);
        return image;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"not RIFF", withByte(0, 'X')},
        {"not WAVE", withByte(8, 'X')},
        {"float samples", makeWave(64, {3, 2, 44100, 16})},
        {"mono", makeWave(64, {1, 1, 44100, 16})},
        {"8-bit", makeWave(64, {1, 2, 44100, 8})},
        {"22,050 Hz", makeWave(64, {1, 2, 22050, 16})},
        {"short fmt chunk", withByte(16, 14)},
        {"no frames", makeWave(0)},
        {"no data chunk", formatOnly()},
        {"no fmt chunk", dataOnly()},
        {"chunk past the end", riffTooShort()},
    };
    for (const auto& c : cases) {
        WaveData wave;
        EXPECT_FALSE(parseWaveImage(c.image.data(), wave)) << c.what;
        LoopingSound sound;
        EXPECT_FALSE(startLoopingSound(sound, c.image.data(), ENGINE_FLAGS, 0)) << c.what;
        EXPECT_FALSE(sound.playing) << c.what;
    }
}

TEST(SdlLoopingSound, LoopsAndRereadsTheSamplesOnEveryPass) {
    std::vector<uint8_t> image = makeWave(10);
    LoopingSound sound;
    ASSERT_TRUE(startLoopingSound(sound, image.data(), ENGINE_FLAGS, 0));
    const std::vector<int16_t> first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(takeLeft(sound, 17), first);
    // Written while playing: heard as soon as the player gets there again.
    const int16_t written = -1234;
    std::memcpy(image.data() + 44 + 4 * 8, &written, 2);
    std::memcpy(image.data() + 44 + 4 * 2, &written, 2);
    const std::vector<int16_t> next = {8, -1234, 10, 1, 2, -1234, 4};
    EXPECT_EQ(takeLeft(sound, 7), next);
    std::vector<uint8_t> out(8);
    fillFromLoopingSound(sound, out.data(), 2);
    EXPECT_EQ(sampleAt(out, 0), 5);
    EXPECT_EQ(sampleAt(out, 1), -5);
}

TEST(SdlLoopingSound, FirstPassBeginsAtTheStartFrame) {
    std::vector<uint8_t> image = makeWave(10);
    const struct {
        int32_t startFrame;
        int16_t firstSample;
    } cases[] = {{0, 1}, {3, 4}, {9, 10}, {13, 4}, {-5, 1}};
    for (const auto& c : cases) {
        LoopingSound sound;
        ASSERT_TRUE(startLoopingSound(sound, image.data(), ENGINE_FLAGS, c.startFrame));
        const std::vector<int16_t> left = takeLeft(sound, 11);
        EXPECT_EQ(left[0], c.firstSample) << c.startFrame;
        EXPECT_EQ(left[10], c.firstSample) << "one frame count later, the same frame";
    }
}

TEST(SdlLoopingSound, NoStopRefusesWhilePlayingAndStopGivesSilence) {
    std::vector<uint8_t> a = makeWave(10);
    std::vector<uint8_t> b = makeWave(20);
    LoopingSound sound;
    ASSERT_TRUE(startLoopingSound(sound, a.data(), ENGINE_FLAGS, 0));
    takeLeft(sound, 4);
    EXPECT_FALSE(startLoopingSound(sound, b.data(), ENGINE_FLAGS, 0));
    EXPECT_EQ(takeLeft(sound, 1), std::vector<int16_t>{5}) << "the old sound goes on";
    std::vector<uint8_t> bad = b;
    bad[0] = 'X';
    EXPECT_FALSE(startLoopingSound(sound, bad.data(), SND_ASYNC | SND_MEMORY | SND_LOOP, 0))
        << "a malformed image is refused";
    EXPECT_EQ(takeLeft(sound, 1), std::vector<int16_t>{6});
    ASSERT_TRUE(startLoopingSound(sound, b.data(), SND_ASYNC | SND_MEMORY | SND_LOOP, 7))
        << "without SND_NOSTOP a new sound replaces the old";
    EXPECT_EQ(takeLeft(sound, 1), std::vector<int16_t>{8});

    EXPECT_TRUE(startLoopingSound(sound, nullptr, 0, 0));
    EXPECT_FALSE(sound.playing);
    std::vector<uint8_t> out(4 * 600, 0x55);
    fillFromLoopingSound(sound, out.data(), 600);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    EXPECT_TRUE(startLoopingSound(sound, a.data(), ENGINE_FLAGS, 0)) << "nothing plays now";
}

TEST(SdlLoopingSound, WithoutLoopOnePassThenSilence) {
    std::vector<uint8_t> image = makeWave(10);
    LoopingSound sound;
    ASSERT_TRUE(startLoopingSound(sound, image.data(), SND_ASYNC | SND_MEMORY, 6));
    const std::vector<int16_t> expected = {7, 8, 9, 10, 0, 0};
    EXPECT_EQ(takeLeft(sound, 6), expected);
    EXPECT_FALSE(sound.playing);
}

// The live device under the dummy driver: its callback runs every block.
TEST(SdlAudioDevice, PlaysRefusesLocksAndStops) {
    useDummyDrivers();
    std::vector<uint8_t> ring = makeWave(4096);
    setPlaybackStartFrame(1000);
    ASSERT_TRUE(PlaySoundA(ring.data(), nullptr, ENGINE_FLAGS));
    LoopingSound live = sdlPlayingSound();
    EXPECT_TRUE(live.playing);
    EXPECT_TRUE(live.loop);
    EXPECT_EQ(live.wave.frames, ring.data() + 44);
    EXPECT_GE(live.position, 1000u);
    EXPECT_LT(live.position, 1000u + 4 * 512);
    EXPECT_FALSE(PlaySoundA(ring.data(), nullptr, ENGINE_FLAGS));

    // The reported position is the callback's own, taken under its lock.
    lockAudio();
    EXPECT_EQ(playbackFrame(), static_cast<int32_t>(sdlPlayingSound().position));
    unlockAudio();
    const int32_t before = playbackFrame();
    sleepMs(60);
    const int32_t after = playbackFrame();
    EXPECT_GE(after, 0);
    EXPECT_LT(after, 4096);
    EXPECT_EQ((after - before + 4096) % 512, 0) << "whole blocks were taken";
    EXPECT_NE(after, before);

    lockAudio();
    const uint32_t held = sdlPlayingSound().position;
    sleepMs(60);
    EXPECT_EQ(sdlPlayingSound().position, held) << "the callback waits for the lock";
    unlockAudio();
    sleepMs(60);
    const uint32_t moved = sdlPlayingSound().position;
    EXPECT_NE(moved, held);
    EXPECT_EQ((moved - held) % 512, 0u) << "playback takes blocks of 512 frames";

    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, SND_SYNC));
    EXPECT_FALSE(sdlPlayingSound().playing);
    EXPECT_EQ(playbackFrame(), -1);
    std::vector<uint8_t> broken = ring;
    broken[8] = 'X';
    EXPECT_FALSE(PlaySoundA(broken.data(), nullptr, ENGINE_FLAGS));
    EXPECT_FALSE(PlaySoundA(ring.data(), nullptr, SND_ASYNC | SND_LOOP)) << "not in memory";
    ASSERT_TRUE(PlaySoundA(ring.data(), nullptr, ENGINE_FLAGS));
    EXPECT_LT(sdlPlayingSound().position, 4 * 512u) << "the start frame was used up";
    PlaySoundA(nullptr, nullptr, SND_SYNC);
}

// Real output: the disk driver writes what the device plays into a file.
TEST(SdlAudioDevice, DiskOutputLoopsTheRingAndHearsWrites) {
    runInFreshProcess([] {
        const std::string path =
            ::testing::TempDir() + "ravolta_disk_audio_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        constexpr int RING = 4096, START = 100, CHANGE = 10000;
        std::vector<uint8_t> image = makeWave(RING);
        setPlaybackStartFrame(START);
        CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
        sleepMs(250);
        lockAudio();
        for (int k = 0; k < RING; ++k) {
            const int16_t left = static_cast<int16_t>(k + 1 + CHANGE);
            std::memcpy(image.data() + 44 + 4 * k, &left, 2);
        }
        unlockAudio();
        sleepMs(250);
        CHILD_CHECK(PlaySoundA(nullptr, nullptr, SND_SYNC));
        sleepMs(60);
        SDL_Quit();  // closes the file

        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        const size_t frames = bytes.size() / 4;
        std::fprintf(stderr, "%zu frames written\n", frames);
        CHILD_CHECK(frames > 3 * RING);
        // The device runs once opened: a block of silence may come first.
        size_t lead = 0;
        while (lead < frames && sampleAt(bytes, 2 * lead) == 0 && sampleAt(bytes, 2 * lead + 1) == 0)
            ++lead;
        CHILD_CHECK(lead % 512 == 0 && lead <= 2 * 512);
        CHILD_CHECK(sampleAt(bytes, 2 * lead) == START + 1);
        size_t played = 0, changedAt = 0;
        for (; lead + played < frames; ++played) {
            const int16_t left = sampleAt(bytes, 2 * (lead + played));
            const int16_t right = sampleAt(bytes, 2 * (lead + played) + 1);
            if (left == 0 && right == 0) break;
            const int slot = static_cast<int>((START + played) % RING);
            CHILD_CHECK(right == -(slot + 1));
            if (changedAt == 0 && left == slot + 1 + CHANGE) changedAt = played;
            CHILD_CHECK(left == (changedAt == 0 ? slot + 1 : slot + 1 + CHANGE));
        }
        std::fprintf(stderr, "%zu played, changed at %zu\n", played, changedAt);
        CHILD_CHECK(changedAt > 2 * RING);
        CHILD_CHECK(played > changedAt + 2 * RING);
        for (size_t i = lead + played; i < frames; ++i)
            CHILD_CHECK(sampleAt(bytes, 2 * i) == 0 && sampleAt(bytes, 2 * i + 1) == 0);
        CHILD_CHECK(frames > lead + played);
    });
}

TEST(SdlVolume, ScalesTowardZeroAndLeavesFullVolumeUntouched) {
    const int16_t in[] = {32767, -32768, 101, -101, 1, -1, 0, 20000};
    const struct {
        int32_t percent;
        int16_t out[8];
    } cases[] = {
        {100, {32767, -32768, 101, -101, 1, -1, 0, 20000}},
        {150, {32767, -32768, 101, -101, 1, -1, 0, 20000}},
        {50, {16383, -16384, 50, -50, 0, 0, 0, 10000}},
        {1, {327, -327, 1, -1, 0, 0, 0, 200}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-5, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        std::vector<uint8_t> frames(sizeof in);
        std::memcpy(frames.data(), in, sizeof in);
        applyVolume(frames.data(), 4, c.percent);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sampleAt(frames, i), c.out[i]) << i;
    }
}

// The player's volume is applied on the way to the device; the ring the game
// writes stays as written.
TEST(SdlVolume, DiskOutputIsScaledAndMutedButTheRingIsNot) {
    runInFreshProcess([] {
        const std::string path =
            ::testing::TempDir() + "ravolta_volume_audio_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        std::vector<uint8_t> image = makeWave(4096);
        const std::vector<uint8_t> original = image;
        platformSetVolume(50, false);
        setPlaybackStartFrame(100);
        CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
        sleepMs(250);
        platformSetVolume(80, true);
        sleepMs(250);
        CHILD_CHECK(PlaySoundA(nullptr, nullptr, SND_SYNC));
        SDL_Quit();  // closes the file
        CHILD_CHECK(image == original);

        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        const size_t frames = bytes.size() / 4;
        size_t lead = 0;
        while (lead < frames && sampleAt(bytes, 2 * lead) == 0) ++lead;
        CHILD_CHECK(lead < frames);
        size_t halved = 0;
        for (size_t i = lead; i < frames; ++i, ++halved) {
            const int slot = static_cast<int>(100 + i - lead) % 4096;
            if (sampleAt(bytes, 2 * i) != (slot + 1) / 2) break;
            CHILD_CHECK(sampleAt(bytes, 2 * i + 1) == -((slot + 1) / 2));
        }
        std::fprintf(stderr, "%zu frames at half volume, then %zu muted\n", halved,
                     frames - lead - halved);
        CHILD_CHECK(halved > 4096);
        for (size_t i = lead + halved; i < frames; ++i)
            CHILD_CHECK(sampleAt(bytes, 2 * i) == 0 && sampleAt(bytes, 2 * i + 1) == 0);
        CHILD_CHECK(frames - lead - halved > 4096);
    });
}

// The device is opened with the window and plays silence until the first
// race starts its sound, which is then taken from the next block on instead
// of after the device's start-up.
TEST(SdlAudioDevice, RunsFromTheMomentTheWindowOpens) {
    runInFreshProcess([] {
        const std::string path =
            ::testing::TempDir() + "ravolta_early_audio_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        CHILD_CHECK(playbackFrame() == -1);
        CHILD_CHECK(platformOpenScreen(640, 400, false));
        CHILD_CHECK(playbackFrame() == -1);
        sleepMs(300);
        std::vector<uint8_t> image = makeWave(4096);
        setPlaybackStartFrame(100);
        const double asked = timerSeconds();
        CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
        int32_t taken = playbackFrame();
        while (taken == 100 && timerSeconds() - asked < 1.0) taken = playbackFrame();
        const double waited = timerSeconds() - asked;
        sleepMs(100);
        CHILD_CHECK(PlaySoundA(nullptr, nullptr, SND_SYNC));
        SDL_Quit();  // closes the file

        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        size_t silent = 0;
        while (silent < bytes.size() / 4 && sampleAt(bytes, 2 * silent) == 0) ++silent;
        std::fprintf(stderr, "%zu silent frames before the sound; first block taken after %.1f ms\n",
                     silent, 1000.0 * waited);
        CHILD_CHECK(silent < bytes.size() / 4);
        CHILD_CHECK(sampleAt(bytes, 2 * silent) == 101);
        CHILD_CHECK(silent % 512 == 0);
        CHILD_CHECK(silent >= 512 * 8);  // 93 ms of silence at least
        CHILD_CHECK(taken == 100 + 512);
        CHILD_CHECK(waited < 0.05);
    });
}

TEST(SdlAudioDevice, WithoutAnyDeviceTheGameRunsSilently) {
    runInFreshProcess([] {
        const std::string log =
            ::testing::TempDir() + "ravolta_no_audio_" + std::to_string(getpid()) + ".log";
        const int saved = dup(2);
        const int fd = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, 2);
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        std::vector<uint8_t> image = makeWave(4096);
        const bool first = PlaySoundA(image.data(), nullptr, ENGINE_FLAGS);
        lockAudio();
        unlockAudio();
        const bool stopped = PlaySoundA(nullptr, nullptr, SND_SYNC);
        const bool second = PlaySoundA(image.data(), nullptr, ENGINE_FLAGS);
        const bool playing = sdlPlayingSound().playing;
        dup2(saved, 2);
        close(fd);
        std::ifstream in(log);
        const std::string said((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::remove(log.c_str());
        CHILD_CHECK(!first && stopped && !second && !playing);
        CHILD_CHECK(std::count(said.begin(), said.end(), '\n') <= 1);
    });
}

}  // namespace
