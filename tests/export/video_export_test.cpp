// The video export: what it writes is read back with FFmpeg's own tools
// (ffmpeg, ffprobe) and compared with what went in; the scale mapping over
// the race's and the menu's enlarged pictures; the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "export/video_export.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t W = EXPORT_PAGE_WIDTH, H = EXPORT_PAGE_HEIGHT;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ravolta-export-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

bool haveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

#define NEED_FFMPEG_TOOLS()                                                        \
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "no ffmpeg/ffprobe"

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Everything a command writes to its standard output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::vector<uint32_t> decodedPictures(const fs::path& file) {
    const std::string bytes = run("ffmpeg -nostdin -v error -i " + quoted(file) +
                                  " -map 0:v -fps_mode passthrough -enc_time_base -1 -f rawvideo -pix_fmt bgr0 -");
    std::vector<uint32_t> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
    for (uint32_t& p : pixels) p &= 0x00FFFFFF;
    return pixels;
}

std::vector<int16_t> decodedSound(const fs::path& file) {
    const std::string bytes =
        run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a -f s16le -ac 2 -ar 44100 -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// ffprobe's answers, one "key=value" a line, for the first stream of a kind.
std::map<std::string, std::string> probeStream(const fs::path& file, const char* kind) {
    std::istringstream lines(run(std::string("ffprobe -v error -select_streams ") + kind +
                                 ":0 -show_entries stream=codec_name,width,height,sample_rate,pix_fmt"
                                 " -of default=nw=1 " + quoted(file)));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream lines(text);
    std::vector<double> values;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") values.push_back(std::stod(line));
    return values;
}

// When the pictures start, in seconds, in the order shown.
std::vector<double> pictureTimes(const fs::path& file) {
    std::vector<double> times = numbers(run("ffprobe -v error -select_streams v:0 -show_entries "
                                            "packet=pts_time -of csv=p=0 " + quoted(file)));
    std::sort(times.begin(), times.end());
    return times;
}

// When the first sound is heard, once the decoder has dropped its start-up samples.
double soundStart(const fs::path& file) {
    const std::vector<double> times = numbers(run("ffprobe -v error -select_streams a:0 -read_intervals %+#8 "
                                                  "-show_entries frame=pts_time -of csv=p=0 " + quoted(file)));
    return times.empty() ? -1.0 : *std::min_element(times.begin(), times.end());
}

// The picture stream's length: MP4 keeps it in the stream, Matroska in a tag.
double videoDuration(const fs::path& file) {
    const std::string text = run("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=duration:stream_tags=DURATION -of default=nw=1:nk=1 " + quoted(file));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        int hours = 0, minutes = 0;
        double seconds = 0.0;
        if (std::sscanf(line.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
            return hours * 3600.0 + minutes * 60.0 + seconds;
        if (line != "N/A" && !line.empty()) return std::stod(line);
    }
    return 0.0;
}

// A page of W x H with rows `pitch` bytes apart.
struct Page {
    int32_t pitch = W * 4 + 48;  // wider than the picture, as images may be
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(pitch) * H);
    uint32_t* row(int32_t y) { return reinterpret_cast<uint32_t*>(bytes.data() + static_cast<size_t>(y) * pitch); }
    uint32_t at(int32_t x, int32_t y) const {
        return reinterpret_cast<const uint32_t*>(bytes.data() + static_cast<size_t>(y) * pitch)[x];
    }
};

uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

// Noise in every pixel and in the alpha byte, which the export ignores.
Page noisePage(uint32_t seed) {
    Page page;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) page.row(y)[x] = mix(seed * 1000003u + y * 4093u + x);
    return page;
}

// The race draws view pixel (c, r) as a 2 x 2 block at page columns 2c - 3,
// 2c - 2 and rows 2r - 3, 2r - 2, and never draws the last three columns
// and rows; the menu draws canvas pixel (c, r) at 2c, 2c + 1.
uint32_t viewColour(int32_t c, int32_t r) { return 0xFF000000u | static_cast<uint32_t>((r * 320 + c) * 37 + 1); }

Page racePage() {
    Page page;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            page.row(y)[x] = x >= 637 || y >= 397 ? 0xFF000000u : viewColour((x + 3) / 2, (y + 3) / 2);
    return page;
}

Page menuPage() {
    Page page;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) page.row(y)[x] = viewColour(x / 2, y / 2);
    return page;
}

std::vector<uint32_t> scaled(const Page& page, int32_t scale) {
    const int32_t w = scale * 320, h = scale * 200;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    scalePage(page.bytes.data(), page.pitch, scale, reinterpret_cast<uint8_t*>(out.data()), w * 4);
    return out;
}

// Interleaved stereo noise with both extremes in it.
std::vector<int16_t> noiseSound(size_t frames, uint32_t seed) {
    std::vector<int16_t> samples(2 * frames);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(mix(seed + i) & 0xFFFF);
    if (samples.size() >= 2) {
        samples[0] = INT16_MIN;
        samples[1] = INT16_MAX;
    }
    return samples;
}

// ---- scale mapping ----

TEST(ExportScale, TwoIsThePageAndTheMenuCanvasComesOutInWholeBlocks) {
    const Page menu = menuPage();
    for (int32_t scale : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(scale);
        const std::vector<uint32_t> out = scaled(menu, scale);
        const int32_t w = scale * 320;
        for (int32_t y = 0; y < scale * 200; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(out[static_cast<size_t>(y) * w + x], viewColour(x / scale, y / scale)) << x << "," << y;
    }
    const Page noise = noisePage(7);
    const std::vector<uint32_t> same = scaled(noise, 2);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(same[static_cast<size_t>(y) * W + x], noise.at(x, y) | 0xFF000000u);
}

// The race's blocks start on odd page pixels; each still becomes one
// scale x scale square, and scale 1 shows view pixels 1 .. 319 and 1 .. 199.
TEST(ExportScale, TheRaceViewStaysSquareAtEveryScale) {
    const Page race = racePage();
    for (int32_t scale : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE(scale);
        const std::vector<uint32_t> out = scaled(race, scale);
        const int32_t w = scale * 320, h = scale * 200;
        struct Box { int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0; };
        std::map<uint32_t, Box> boxes;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                Box& b = boxes[out[static_cast<size_t>(y) * w + x]];
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
                b.count += 1;
            }
        for (int32_t r = 2; r < 199; ++r)
            for (int32_t c = 2; c < 319; ++c) {
                const Box& b = boxes[viewColour(c, r)];
                ASSERT_EQ(b.count, scale * scale) << c << "," << r;
                ASSERT_EQ(b.x1 - b.x0 + 1, scale) << c << "," << r;
                ASSERT_EQ(b.y1 - b.y0 + 1, scale) << c << "," << r;
            }
        if (scale == 1) {
            for (int32_t y = 0; y < 199; ++y)
                for (int32_t x = 0; x < 319; ++x) ASSERT_EQ(out[static_cast<size_t>(y) * w + x], viewColour(x + 1, y + 1));
            EXPECT_EQ(out[319], 0xFF000000u);  // the column the race never draws
        }
    }
}

// ---- lossless round trip ----

struct Clip {
    std::vector<Page> pages;
    std::vector<size_t> soundFrames;  // played while each page was up
    std::vector<int16_t> sound;       // all of it, in order
};

// Pages that last a usual frame, a little less and more, none (never seen),
// two frames, a quarter frame; sound in every frame but the blank one.
Clip noiseClip() {
    Clip clip;
    clip.soundFrames = {1764, 1763, 0, 1765, 3528, 441, 1764};
    for (size_t i = 0; i < clip.soundFrames.size(); ++i) {
        clip.pages.push_back(noisePage(static_cast<uint32_t>(i + 1)));
        const std::vector<int16_t> part = noiseSound(clip.soundFrames[i], static_cast<uint32_t>(1000 * i));
        clip.sound.insert(clip.sound.end(), part.begin(), part.end());
    }
    return clip;
}

bool exportClip(const Clip& clip, const ExportOptions& options, std::string& error) {
    VideoExport video;
    if (!openVideoExport(video, options, error)) return false;
    size_t at = 0;
    for (size_t i = 0; i < clip.pages.size(); ++i) {
        if (!exportVideoFrame(video, clip.pages[i].bytes.data(), clip.pages[i].pitch)) return error = video.error, false;
        const int16_t* samples = clip.sound.empty() ? nullptr : clip.sound.data() + 2 * at;
        if (!exportAudio(video, samples, clip.soundFrames[i])) return error = video.error, false;
        at += clip.soundFrames[i];
    }
    return closeVideoExport(video, error);
}

TEST(ExportLossless, PicturesAndSoundComeBackExactAtEachScale) {
    NEED_FFMPEG_TOOLS();
    const Clip clip = noiseClip();
    for (int32_t scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        TempDir dir;
        ExportOptions options;
        options.path = (dir.path / "race.mkv").string();
        options.scale = scale;
        options.lossless = true;
        std::string error;
        ASSERT_TRUE(exportClip(clip, options, error)) << error;

        const auto video = probeStream(options.path, "v");
        EXPECT_EQ(video.at("codec_name"), "ffv1");
        EXPECT_EQ(video.at("width"), std::to_string(320 * scale));
        EXPECT_EQ(video.at("height"), std::to_string(200 * scale));
        EXPECT_EQ(probeStream(options.path, "a").at("codec_name"), "flac");

        // Every page that was up for some time, pixel for pixel; the one
        // followed by no sound is not in the file.
        const std::vector<uint32_t> pictures = decodedPictures(options.path);
        const size_t size = static_cast<size_t>(320 * scale) * (200 * scale);
        ASSERT_EQ(pictures.size(), 6 * size);
        size_t shown = 0;
        for (size_t i = 0; i < clip.pages.size(); ++i) {
            if (clip.soundFrames[i] == 0) continue;
            std::vector<uint32_t> expected = scaled(clip.pages[i], scale);
            for (uint32_t& p : expected) p &= 0x00FFFFFF;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), pictures.begin() + shown * size))
                << "page " << i;
            shown += 1;
        }
        EXPECT_EQ(decodedSound(options.path), clip.sound);
        const std::vector<double> times = pictureTimes(options.path);
        const double expected[] = {0.0, 1764, 3527, 5292, 8820, 9261};
        ASSERT_EQ(times.size(), 6u);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i] / 44100, 1.1e-3) << i;
    }
}

// ---- lossy files: codecs, timing, colours ----

struct LossyCase {
    const char* name;
    bool sound;
    const char* videoCodec;
    const char* audioCodec;
};

// Flat colours of the game's kind (sky, grass, kerb red and white, text
// yellow) in bands wide enough that the encoder's rounding shows, not its
// blurring of the edges.
Page bandsPage(uint32_t shift) {
    static const uint32_t colours[] = {0xFF3050C8, 0xFF2E8B3A, 0xFFD02020, 0xFFF0F0F0,
                                       0xFFFFE040, 0xFF606060, 0xFF101010, 0xFF8040A0};
    Page page;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) page.row(y)[x] = colours[((x + shift) / 80 + (y / 100) * 3) % 8];
    return page;
}

// The largest average channel error over the inside of each 80 x 100 band
// (8 pixels from its edges, where the picture is flat).
double worstBandError(const Page& page, const uint32_t* decoded) {
    double worst = 0.0;
    for (int32_t by = 0; by < H; by += 100)
        for (int32_t bx = 0; bx < W; bx += 80) {
            double sum = 0.0;
            int count = 0;
            for (int32_t y = by + 8; y < by + 92; ++y)
                for (int32_t x = bx + 8; x < bx + 72; ++x) {
                    const uint32_t a = page.at(x, y), b = decoded[static_cast<size_t>(y) * W + x];
                    for (int shift : {0, 8, 16})
                        sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
                    count += 3;
                }
            worst = std::max(worst, sum / count);
        }
    return worst;
}

TEST(ExportLossy, EachContainerTimesItsPicturesBySoundAndKeepsTheColours) {
    NEED_FFMPEG_TOOLS();
    const LossyCase cases[] = {
        {"race.webm", true, "vp9", "opus"},
        {"race.mp4", true, "h264", "aac"},
        {"race.MKV", true, "h264", "opus"},
        {"quiet.mp4", false, "h264", nullptr},
    };
    // Start times of the pages that are up for some time.
    const std::vector<size_t> soundFrames = {1764, 1763, 0, 1765, 4410, 441, 1764, 1764, 1764};
    std::vector<double> starts;
    size_t clock = 0;
    for (size_t frames : soundFrames) {
        if (frames > 0) starts.push_back(static_cast<double>(clock) / EXPORT_SOUND_RATE);
        clock += frames;
    }
    const double total = static_cast<double>(clock) / EXPORT_SOUND_RATE;
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ExportOptions options;
        options.path = (dir.path / c.name).string();
        options.sound = c.sound;
        Clip clip;
        clip.soundFrames = soundFrames;
        for (size_t i = 0; i < soundFrames.size(); ++i) clip.pages.push_back(bandsPage(static_cast<uint32_t>(i * 4)));
        if (c.sound) {
            // A tone, so a lossy codec has something it keeps.
            for (size_t i = 0; i < clock; ++i) {
                const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100));
                clip.sound.push_back(v);
                clip.sound.push_back(v);
            }
        }
        std::string error;
        ASSERT_TRUE(exportClip(clip, options, error)) << error;

        EXPECT_EQ(probeStream(options.path, "v").at("codec_name"), c.videoCodec);
        EXPECT_EQ(probeStream(options.path, "v").at("pix_fmt"), "yuv420p");
        if (c.audioCodec != nullptr) EXPECT_EQ(probeStream(options.path, "a").at("codec_name"), c.audioCodec);
        else EXPECT_TRUE(probeStream(options.path, "a").empty());

        // Matroska keeps milliseconds, MP4 the sound's own 1 / 44,100 s.
        const double tick = std::string(c.name).find(".mp4") != std::string::npos ? 1e-4 : 1.1e-3;
        const std::vector<double> times = pictureTimes(options.path);
        ASSERT_EQ(times.size(), starts.size());
        for (size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(times[i], starts[i], tick) << "picture " << i;
        EXPECT_NEAR(videoDuration(options.path), total, 2 * tick);
        // Sound and pictures start together, whatever the sound encoder's delay.
        if (c.sound) {
            EXPECT_NEAR(soundStart(options.path), 0.0, tick);
        }

        const std::vector<uint32_t> pictures = decodedPictures(options.path);
        ASSERT_EQ(pictures.size(), starts.size() * W * H);
        size_t shown = 0;
        for (size_t i = 0; i < soundFrames.size(); ++i) {
            if (soundFrames[i] == 0) continue;
            EXPECT_LT(worstBandError(clip.pages[i], pictures.data() + shown * W * H), 3.0) << "page " << i;
            shown += 1;
        }
        if (c.sound) {
            // Lossy codecs keep the length to within a frame of theirs.
            const double seconds = static_cast<double>(decodedSound(options.path).size()) / 2 / EXPORT_SOUND_RATE;
            EXPECT_NEAR(seconds, total, 0.025);
        }
    }
}

// ---- refusals ----

TEST(ExportErrors, BadNamesAndOptionsAreRefusedWithALineNamingTheFile) {
    TempDir dir;
    fs::create_directory(dir.path / "folder.mkv");
    std::FILE* plain = std::fopen((dir.path / "plain").c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    struct Case {
        std::string name;
        bool lossless;
        int32_t scale;
        std::string says;
    };
    const Case cases[] = {
        {"race.avi", false, 2, "unknown kind of video file (the name must end in .mkv, .webm or .mp4)"},
        {"race", false, 2, "unknown kind of video file"},
        {"dots.mkv.d/race", false, 2, "unknown kind of video file"},
        {"race.webm", true, 2, "a lossless export is written as .mkv"},
        {"race.mp4", true, 2, "a lossless export is written as .mkv"},
        {"race.mkv", false, 0, "the scale must be 1 to 12, not 0"},
        {"race.mkv", false, 13, "the scale must be 1 to 12, not 13"},
        {"missing/race.mkv", false, 2, "No such file or directory"},
        {"plain/race.mkv", false, 2, "Not a directory"},
        {"folder.mkv", true, 2, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportOptions options;
        options.path = (dir.path / c.name).string();
        options.lossless = c.lossless;
        options.scale = c.scale;
        VideoExport video;
        std::string error;
        EXPECT_FALSE(openVideoExport(video, options, error));
        EXPECT_NE(error.find(options.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(video.state);
        EXPECT_FALSE(exportVideoFrame(video, noisePage(1).bytes.data(), W * 4));
        EXPECT_FALSE(closeVideoExport(video, error));
    }
    EXPECT_FALSE(fs::exists(dir.path / "race.avi"));
    EXPECT_FALSE(fs::exists(dir.path / "race.mkv"));
}

// A name that looks like one of FFmpeg's protocols is a file all the same.
TEST(ExportErrors, AProtocolLikeNameIsAPlainFile) {
    NEED_FFMPEG_TOOLS();
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    ExportOptions options;
    options.path = "pipe:1.mkv";
    options.lossless = true;
    Clip clip = noiseClip();
    std::string error;
    const bool written = exportClip(clip, options, error);
    fs::current_path(before);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(probeStream(dir.path / "pipe:1.mkv", "v").at("codec_name"), "ffv1");
}

}  // namespace
