// The export of a recorded race, read back with FFmpeg's own tool: a
// lossless file holds, pixel for pixel, the pictures the theatre showed for
// the same frames (its controls hidden), and, sample for sample, the engine
// sound it played, which the audio output heard a fixed distance later.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "export/export_module.h"
#include "shell/race_export.h"
#include "theatre_fixture.h"

namespace {

using namespace theatretest;

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// FNV-1a of a 640 x 400 picture's colours.
uint64_t pictureHash(const uint8_t* pixels, int32_t pitch) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < 400; ++y) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(pitch) * y;
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) {
                h ^= row[4 * x + c];
                h *= 1099511628211ull;
            }
    }
    return h;
}

std::vector<uint64_t>& presented() {
    static std::vector<uint64_t> hashes;
    return hashes;
}
void notePresent(const uint8_t* pixels, int32_t pitch) { presented().push_back(pictureHash(pixels, pitch)); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Each picture of the file, as FFmpeg decodes it, hashed as it comes.
std::vector<uint64_t> decodedPictures(const std::string& file) {
    std::vector<uint64_t> hashes;
    FILE* pipe = popen(("ffmpeg -nostdin -v error -i " + quoted(file) +
                        " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt bgr0 -")
                           .c_str(),
                       "r");
    if (pipe == nullptr) return hashes;
    std::vector<uint8_t> picture(640 * 400 * 4);
    while (std::fread(picture.data(), 1, picture.size(), pipe) == picture.size())
        hashes.push_back(pictureHash(picture.data(), 640 * 4));
    pclose(pipe);
    return hashes;
}

std::vector<int16_t> decodedSound(const std::string& file) {
    std::vector<int16_t> samples;
    FILE* pipe = popen(("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a -f s16le -ac 2 -ar 44100 -").c_str(),
                       "r");
    if (pipe == nullptr) return samples;
    int16_t block[4096];
    size_t got;
    while ((got = std::fread(block, 2, 4096, pipe)) > 0) samples.insert(samples.end(), block, block + got);
    pclose(pipe);
    return samples;
}

// A one-player race on the second circuit with the rival in sight and out of
// it, steered both ways, left after 9 s.
const std::string RACE =
    "0 type {Tab}{Enter}{Tab}{Tab}3{Tab}Ann{Tab}Bob{Tab}{Enter}\n"
    "0 down Up\n2 down Left\n2.6 up Left\n4 down Right\n4.5 up Right\n"
    "9 down Escape\n9.2 up Escape\n10 quit\n";

TEST(RaceExport, ALosslessExportHoldsThePicturesAndSoundOfThePlayback) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    std::string why;
    if (!RAVOLTA_EXPORT_BUILT) GTEST_SKIP() << "built without the export";
    ASSERT_NE(loadExportModule(why), nullptr) << why;
    const LiveRun raced = runLive(RACE, freshFolder("export-race"));
    ASSERT_EQ(raced.files.size(), 1u);
    const Recording recording = readRecording(raced.files[0]);
    const size_t count = recording.frames.size();

    presented().clear();
    ScriptedHooks hooks;
    hooks.onPresent = notePresent;
    playHeadless(recording, hooks);
    const std::vector<int16_t> played = scriptedAudio();
    ASSERT_GE(presented().size(), count);

    const std::string file = freshFolder("export-file") + "/race.mkv";
    ExportOptions options;
    options.path = file;
    options.lossless = true;
    std::string error;
    ASSERT_TRUE(exportRecording(recording, options, nullptr, error)) << error;

    const std::vector<uint64_t> pictures = decodedPictures(file);
    ASSERT_EQ(pictures.size(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(pictures[i], presented()[i]) << "frame " << i + 1;

    // Every frame's own sound, as long as the frame lasted.
    const std::vector<int16_t> sound = decodedSound(file);
    const int64_t soundFrames = std::accumulate(recording.frames.begin(), recording.frames.end(), int64_t{0},
                                                [](int64_t n, const RecordedFrame& f) { return n + f.soundFrames; });
    ASSERT_EQ(static_cast<int64_t>(sound.size()), 2 * soundFrames);
    // The audio output trails the synthesiser by less than the ring; from
    // there on it played what the file holds, up to the sound it had not
    // reached (give or take a sample) when the playback stopped.
    size_t lag = 0;
    for (size_t d = 1; d < SOUND_RING_FRAMES && lag == 0; ++d)
        if (2 * (d + SOUND_RING_FRAMES) <= played.size() &&
            std::equal(sound.begin(), sound.begin() + 2 * SOUND_RING_FRAMES, played.begin() + static_cast<long>(2 * d)))
            lag = d;
    ASSERT_GT(lag, 0u) << "the played sound never matches the file's";
    ASSERT_GE(played.size(), sound.size());
    const size_t heard = sound.size() - 2 * (lag + 1);
    for (size_t i = 0; i < heard; ++i) ASSERT_EQ(played[2 * lag + i], sound[i]) << "sample " << i;
    for (size_t i = 0; i < 2 * lag; ++i) ASSERT_EQ(played[i], 0) << "before the first sound";
}

}  // namespace
