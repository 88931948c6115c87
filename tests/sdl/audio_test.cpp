// The SDL backend's audio output: WAV parsing, the looping player that the
// callback runs (passes, re-read samples, start frame, refusal, stop), the
// live device under the dummy driver and the position it reports, real
// output through the disk driver, the device running from the moment the
// window opens and closed after a second of silence, a game without any
// audio device, and a device that goes away while the game plays.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "sdl/sdl_test_support.h"
#include "shell/base/platform_sdl_audio.h"
#include "shell/game.h"
#include "sim/race.h"
#include "sound/engine_sound.h"

namespace {

constexpr uint32_t ENGINE_FLAGS = SND_ASYNC | SND_MEMORY | SND_LOOP | SND_NOSTOP;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The device plays on a thread of its own, which a busy machine runs late:
// the checks wait for what it has done, not for a time. Until the
// condition holds, or false after `seconds` (far longer than it takes).
template <typename Condition>
bool waitUntil(Condition condition, double seconds = 5.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        sleepMs(2);
    }
    return true;
}

// Until the playing sound, looping over `ring` frames, has moved on by at
// least `frames` (a lap missed between two looks only makes it wait longer).
bool waitForFramesPlayed(int64_t frames, int32_t ring) {
    int32_t last = playbackFrame();
    int64_t played = 0;
    return waitUntil([&] {
        const int32_t now = playbackFrame();
        played += (now - last + ring) % ring;
        last = now;
        return played >= frames;
    });
}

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
    int32_t after = before;
    EXPECT_TRUE(waitUntil([&] { return (after = playbackFrame()) != before; }));
    EXPECT_GE(after, 0);
    EXPECT_LT(after, 4096);
    EXPECT_EQ((after - before + 4096) % 512, 0) << "whole blocks were taken";

    lockAudio();
    const uint32_t held = sdlPlayingSound().position;
    sleepMs(60);
    EXPECT_EQ(sdlPlayingSound().position, held) << "the callback waits for the lock";
    unlockAudio();
    uint32_t moved = held;
    EXPECT_TRUE(waitUntil([&] { return (moved = sdlPlayingSound().position) != held; }));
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
        CHILD_CHECK(waitForFramesPlayed(2 * RING + RING / 2, RING));
        lockAudio();
        for (int k = 0; k < RING; ++k) {
            const int16_t left = static_cast<int16_t>(k + 1 + CHANGE);
            std::memcpy(image.data() + 44 + 4 * k, &left, 2);
        }
        unlockAudio();
        CHILD_CHECK(waitForFramesPlayed(2 * RING + RING / 2, RING));
        CHILD_CHECK(PlaySoundA(nullptr, nullptr, SND_SYNC));
        sleepMs(300);  // a block of silence or more after the stop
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
        CHILD_CHECK(waitForFramesPlayed(4096 + 2048, 4096));
        platformSetVolume(80, true);
        CHILD_CHECK(waitForFramesPlayed(4096 + 2048, 4096));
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

// The game's first picture in the window just opened, after which the
// sound device opens.
bool showFirstPicture() {
    static const std::vector<uint8_t> page(640 * 400 * 4);
    platformPresent(page.data(), 640 * 4);
    return true;
}

// The device is opened once the window has shown its first picture (which
// does not wait for it) and plays silence until the first race starts its
// sound (or a second of idle waits closes it), which is then taken from the
// next block on instead of after the device's start-up.
TEST(SdlAudioDevice, RunsFromTheWindowsFirstPicture) {
    runInFreshProcess([] {
        const std::string path =
            ::testing::TempDir() + "ravolta_early_audio_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        CHILD_CHECK(playbackFrame() == -1);
        CHILD_CHECK(platformOpenScreen(640, 400, false));
        CHILD_CHECK(SDL_WasInit(SDL_INIT_AUDIO) == 0);
        showFirstPicture();
        CHILD_CHECK(SDL_WasInit(SDL_INIT_AUDIO) != 0);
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
        // Whole blocks from the start frame (a busy machine may look only
        // after the device has taken a second one).
        CHILD_CHECK(taken > 100 && (taken - 100) % 512 == 0);
        CHILD_CHECK(waited < 0.5);  // the next block, not never: a busy machine runs the device late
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

// Standard error of a fresh process, kept in a file while `body` runs.
std::string stderrOf(void (*body)()) {
    const std::string log =
        ::testing::TempDir() + "ravolta_stderr_" + std::to_string(getpid()) + ".log";
    const int saved = dup(2);
    const int fd = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(fd, 2);
    body();
    dup2(saved, 2);
    close(fd);
    std::ifstream in(log);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    return said;
}

int linesSaying(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The output device SDL has open for the game (0 when none): SDL numbers
// opened devices from 2.
SDL_AudioDeviceID openDevice() {
    for (SDL_AudioDeviceID id = 2; id < 32; ++id)
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) return id;
    return 0;
}

void pushDeviceRemoved(SDL_AudioDeviceID device, bool capture = false) {
    SDL_Event event{};
    event.type = SDL_AUDIODEVICEREMOVED;
    event.adevice.which = device;
    event.adevice.iscapture = capture ? 1 : 0;
    SDL_PushEvent(&event);
}

// Pumps events, as the game's waits do, for that long.
void playOn(double seconds) {
    const double until = timerSeconds() + seconds;
    while (timerSeconds() < until) {
        readTypedKey();
        sleepMs(4);
    }
}

// How far a looping sound started at `frame` at `since` stands from where
// it would be, had it played without a break (the player reads ahead by a
// few blocks). The position is read between two readings of the timer, and
// anywhere between the two places they give counts as there: a busy machine
// may hold this thread up between the readings.
int32_t framesAhead(int32_t frame, double since, uint32_t count) {
    const double before = timerSeconds();
    const int32_t position = playbackFrame();
    const double after = timerSeconds();
    const auto from = [&](double t) {
        const auto expected = static_cast<int64_t>(frame + (t - since) * 44100.0);
        return static_cast<int32_t>((position - expected % count + count + count / 2) % count) -
               static_cast<int32_t>(count / 2);
    };
    const int32_t pastBefore = from(before), pastAfter = from(after);
    if (pastBefore >= 0 && pastAfter <= 0) return 0;
    return pastAfter > 0 ? pastAfter : pastBefore;
}

// Idle waits, as the menu's and the pause's, for that long.
void idleFor(double seconds) {
    const double until = timerSeconds() + seconds;
    while (timerSeconds() < until) idleWait();
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// After a second of silence in the idle waits no device asks for blocks;
// the next sound opens one, and what it plays is the sound block for block
// from its start frame, after whole blocks of silence, as a device that had
// run all along would play it. Stopped again, the device closes again.
TEST(SdlAudioDevice, ClosedInSilenceAndOpenedForTheNextSoundAsBefore) {
    runInFreshProcess([] {
        const std::string path =
            ::testing::TempDir() + "ravolta_quiet_audio_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        CHILD_CHECK(platformOpenScreen(640, 400, false) && showFirstPicture());
        CHILD_CHECK(sdlAudioDeviceOpen() && openDevice() != 0);
        idleFor(0.5);
        CHILD_CHECK(sdlAudioDeviceOpen());  // half a second is not yet silence
        idleFor(0.8);
        CHILD_CHECK(!sdlAudioDeviceOpen() && openDevice() == 0);

        constexpr int RING = 4096, START = 100;
        std::vector<uint8_t> image = makeWave(RING);
        setPlaybackStartFrame(START);
        const double asked = timerSeconds();
        CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
        const double opened = timerSeconds() - asked;
        CHILD_CHECK(sdlAudioDeviceOpen());
        int32_t taken = playbackFrame();
        while (taken == START && timerSeconds() - asked < 1.0) taken = playbackFrame();
        const double waited = timerSeconds() - asked;
        idleFor(1.3);
        CHILD_CHECK(sdlAudioDeviceOpen());  // never closed while it sounds
        CHILD_CHECK(PlaySoundA(nullptr, nullptr, SND_SYNC));
        idleFor(1.3);
        CHILD_CHECK(!sdlAudioDeviceOpen());
        const std::vector<uint8_t> bytes = fileBytes(path);  // the device closed the file
        std::remove(path.c_str());

        const size_t frames = bytes.size() / 4;
        size_t silent = 0;
        while (silent < frames && sampleAt(bytes, 2 * silent) == 0 && sampleAt(bytes, 2 * silent + 1) == 0) ++silent;
        size_t played = 0;
        while (silent + played < frames && sampleAt(bytes, 2 * (silent + played)) != 0) {
            const int slot = static_cast<int>((START + played) % RING);
            CHILD_CHECK(sampleAt(bytes, 2 * (silent + played)) == slot + 1);
            CHILD_CHECK(sampleAt(bytes, 2 * (silent + played) + 1) == -(slot + 1));
            ++played;
        }
        std::fprintf(stderr, "opened in %.1f ms, first block taken after %.1f ms; %zu silent frames, %zu played\n",
                     1000.0 * opened, 1000.0 * waited, silent, played);
        CHILD_CHECK(silent % 512 == 0 && silent >= 3 * 512 && silent <= 6 * 512);
        CHILD_CHECK(taken > START && (taken - START) % 512 == 0);
        CHILD_CHECK(waited < 0.3);  // the next block or so, even on a busy machine
        CHILD_CHECK(played > 2 * RING);
        for (size_t i = silent + played; i < frames; ++i) CHILD_CHECK(sampleAt(bytes, 2 * i) == 0);
    });
}

// The engine sound started on a device opened after the silence trails its
// writer as it does on one kept open: inside its safe band from the first
// batch on, with no restart of the playback.
TEST(SdlAudioDevice, TheEngineSoundKeepsItsDistanceOnADeviceOpenedAfterSilence) {
    runInFreshProcess([] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        CHILD_CHECK(platformOpenScreen(640, 400, false));
        idleFor(1.3);
        CHILD_CHECK(!sdlAudioDeviceOpen());
        static EngineSound sound;
        static const Race standing;
        startEngineSound(sound);
        CHILD_CHECK(sdlAudioDeviceOpen());
        double clock = timerSeconds();
        std::vector<int32_t> trails;
        for (int frame = 0; frame < 25; ++frame) {
            waitForElapsed(clock, FRAME_PERIOD);
            const auto frames = static_cast<int32_t>(std::lrint((timerSeconds() - clock) * SOUND_SAMPLE_RATE));
            clock += frames / SOUND_SAMPLE_RATE;
            synthesizeEngine(sound, standing, EngineVoices{0, true}, frames);
            trails.push_back((sound.soundWritePos - playbackFrame() + 2 * SOUND_RING_FRAMES) % SOUND_RING_FRAMES);
            std::fprintf(stdout, "%d ", trails.back());
        }
        std::fprintf(stdout, "\n");
        stopEngineSound(sound);
        CHILD_CHECK(std::all_of(trails.begin(), trails.end(), [](int32_t t) { return t >= 2020 && t <= 3840; }));
    });
}

// A sound server restarting, a headset unplugged: SDL reports the opened
// device removed. The game says so once, its sound runs on by the timer,
// and a device opened again half a second later takes it up where it would
// have been, so the engine sound keeps its distance from its writer.
TEST(SdlAudioDevice, ARemovedDeviceIsSaidOnceAndOpenedAgain) {
    runInFreshProcess([] {
        const std::string said = stderrOf([] {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            CHILD_CHECK(platformOpenScreen(640, 400, false) && showFirstPicture());
            const SDL_AudioDeviceID first = openDevice();
            CHILD_CHECK(first != 0);
            // Ten seconds of frames: a position says unambiguously how far
            // the sound has got.
            constexpr uint32_t COUNT = 441000;
            std::vector<uint8_t> image = makeWave(COUNT);
            setPlaybackStartFrame(1000);
            const double started = timerSeconds();
            CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
            playOn(0.2);
            std::fprintf(stdout, "first device: %d frames ahead\n", framesAhead(1000, started, COUNT));

            pushDeviceRemoved(first, true);
            pushDeviceRemoved(first + 1);
            playOn(0.05);
            CHILD_CHECK(openDevice() == first);  // another device's news: ignored

            pushDeviceRemoved(first);
            playOn(0.05);
            CHILD_CHECK(openDevice() == 0);
            CHILD_CHECK(sdlPlayingSound().playing);
            const int32_t meanwhile = framesAhead(1000, started, COUNT);
            std::fprintf(stdout, "without a device: %d frames ahead\n", meanwhile);
            CHILD_CHECK(meanwhile > -64 && meanwhile < 64);
            CHILD_CHECK(!PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));  // still playing

            playOn(0.55);
            const SDL_AudioDeviceID again = openDevice();
            CHILD_CHECK(again != 0);
            const int32_t ahead = framesAhead(1000, started, COUNT);
            std::fprintf(stdout, "device again: %d frames ahead\n", ahead);
            // Within a ring's length of it (a busy machine may be late or read
            // ahead); had it stood still while lost, it would be 26,000 behind.
            CHILD_CHECK(ahead > -4096 && ahead < 4096);

            // Lost again at once: not said again; stopped and started while
            // no device plays, the sound starts where it is asked to.
            pushDeviceRemoved(again);
            playOn(0.05);
            CHILD_CHECK(openDevice() == 0);
            CHILD_CHECK(PlaySoundA(nullptr, nullptr, SND_SYNC));
            CHILD_CHECK(playbackFrame() == -1);
            setPlaybackStartFrame(5000);
            const double restarted = timerSeconds();
            CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
            CHILD_CHECK(openDevice() != 0);  // a race's start tries at once
            playOn(0.1);
            const int32_t afterRestart = framesAhead(5000, restarted, COUNT);
            CHILD_CHECK(afterRestart > -4096 && afterRestart < 4096);
            PlaySoundA(nullptr, nullptr, SND_SYNC);
        });
        std::fprintf(stdout, "%s", said.c_str());
        CHILD_CHECK(linesSaying(said, "\n") == 1);
        CHILD_CHECK(linesSaying(said, "ravolta: lost the sound output") == 1);
    });
}

// The engine sound over the real backend, its device removed mid-race: how
// far the playback trails the writer, frame by frame, stays inside the
// engine's safe band while no device plays and comes back to it once one
// plays again.
TEST(SdlAudioDevice, TheEngineSoundKeepsItsDistanceAcrossALostDevice) {
    runInFreshProcess([] {
        const std::string said = stderrOf([] {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            CHILD_CHECK(platformOpenScreen(640, 400, false) && showFirstPicture());
            static EngineSound sound;
            static const Race standing;
            startEngineSound(sound);
            double clock = timerSeconds();
            auto race = [&clock](double seconds, std::vector<int32_t>& trails) {
                for (int frame = 0; frame < static_cast<int>(seconds * 25); ++frame) {
                    waitForElapsed(clock, FRAME_PERIOD);
                    const auto frames = static_cast<int32_t>(
                        std::lrint((timerSeconds() - clock) * SOUND_SAMPLE_RATE));
                    clock += frames / SOUND_SAMPLE_RATE;
                    synthesizeEngine(sound, standing, EngineVoices{0, true}, frames);
                    trails.push_back((sound.soundWritePos - playbackFrame() + 2 * SOUND_RING_FRAMES) %
                                     SOUND_RING_FRAMES);
                }
            };
            // 1764 + 256 .. 4096 - 256: the band outside which the engine
            // restarts its playback.
            auto inBand = [](int32_t t) { return t >= 2020 && t <= 3840; };
            std::vector<int32_t> before, lost, after;
            race(0.5, before);
            pushDeviceRemoved(openDevice());
            // Frame by frame, each put with the device as it then stands: lost
            // until it is opened again half a second on (later on a busy
            // machine), then a second or more with it, until the last ten
            // frames have kept to the band (a busy machine may hold the
            // device's thread back a while, and the engine then restarts).
            int inBandRun = 0;
            for (int frame = 0; frame < 200 && (after.size() < 25 || inBandRun < 10); ++frame) {
                std::vector<int32_t> one;
                race(FRAME_PERIOD, one);
                if (openDevice() == 0) {
                    lost.push_back(one.front());
                } else {
                    after.push_back(one.front());
                    inBandRun = inBand(one.front()) ? inBandRun + 1 : 0;
                }
            }
            stopEngineSound(sound);
            for (auto* trails : {&before, &lost, &after}) {
                for (int32_t t : *trails) std::fprintf(stdout, "%d ", t);
                std::fprintf(stdout, "\n");
            }
            CHILD_CHECK(!lost.empty() && std::all_of(lost.begin(), lost.end(), inBand));
            CHILD_CHECK(after.size() >= 25 && inBandRun >= 10);
        });
        CHILD_CHECK(linesSaying(said, "ravolta: lost the sound output") == 1);
    });
}

// Output that cannot be written (the disk driver on a full device) is a
// removed device too: said once, however often it fails again.
TEST(SdlAudioDevice, OutputThatCannotBeWrittenIsSaidOnce) {
    runInFreshProcess([] {
        const std::string said = stderrOf([] {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
            CHILD_CHECK(platformOpenScreen(640, 400, false) && showFirstPicture());
            std::vector<uint8_t> image = makeWave(4096);
            CHILD_CHECK(PlaySoundA(image.data(), nullptr, ENGINE_FLAGS));
            playOn(2.5);
            CHILD_CHECK(playbackFrame() >= 0);
        });
        std::fprintf(stdout, "%s", said.c_str());
        CHILD_CHECK(linesSaying(said, "ravolta:") == 1);
        CHILD_CHECK(linesSaying(said, "ravolta: lost the sound output") == 1);
    });
}

// Through ALSA (its "null" device, there without any sound card): a device
// that cannot be opened again is looked for quietly, ALSA's own complaints
// about each try included.
TEST(SdlAudioDevice, LookingForALostAlsaDeviceIsQuiet) {
    runInFreshProcess([] {
        const std::string said = stderrOf([] {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "alsa", 1);
            setenv("AUDIODEV", "null", 1);
            CHILD_CHECK(platformOpenScreen(640, 400, false) && showFirstPicture());
            const SDL_AudioDeviceID device = openDevice();
            if (device == 0) return;  // no ALSA here
            setenv("AUDIODEV", "ravolta_no_such_device", 1);
            pushDeviceRemoved(device);
            playOn(1.3);  // two tries
            CHILD_CHECK(openDevice() == 0);
        });
        std::fprintf(stdout, "%s", said.c_str());
        if (said.find("no sound") != std::string::npos) return;
        CHILD_CHECK(linesSaying(said, "\n") == 1);
        CHILD_CHECK(linesSaying(said, "ravolta: lost the sound output") == 1);
    });
}

}  // namespace
