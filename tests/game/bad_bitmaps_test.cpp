// The game with one of its four bitmaps missing or damaged: for each file and
// each kind of damage, a scripted one-player race runs all its frames with the
// picture either loaded or absent, the program ends with status 0, and the
// simulation is the same as with the good files, frame by frame.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/bmp_kinds.h"
#include "render/image_utils.h"
#include "shell/base/graphics.h"
#include "support/test_support.h"
#include "tools/replay/replay_runner.h"

namespace fs = std::filesystem;

namespace {

const char* const BITMAPS[] = {"ravolta_tex1.bmp", "ravolta_tex0.bmp", "ravolta_car.bmp",
                               "ravolta_pit.bmp"};

// Tab x4, "3", Tab x3 to "One player!", Enter; four seconds at full throttle;
// Escape; then nine Tabs to "Exit!" and Enter.
const char* const RACE_SCRIPT =
    "0 type {Tab}{Tab}{Tab}{Tab}3{Tab}{Tab}{Tab}{Enter}\n"
    "0 down Up\n"
    "4 down Escape\n"
    "4.2 up Escape\n"
    "4.2 up Up\n"
    "5 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}\n";

using Bytes = std::vector<uint8_t>;

// The good file as the loader sees it, for re-encoding in other layouts.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<Color> pixels;  // top row first
};

Picture decoded(const std::string& path) {
    Picture p;
    int32_t w = 0, h = 0;
    Image* image = loadBmpImage(path, w, h);
    if (image == nullptr) return p;
    p.width = image->width;
    p.height = image->height;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            p.pixels.push_back(readPixel(image->pixels, 4, image->pitch, x, y));
    destroyImage(image);
    return p;
}

Bytes patched(Bytes b, size_t at, uint32_t value) {
    bmpkinds::set32(b, at, value);
    return b;
}

Bytes reencoded(const Picture& p, int bits, bmpkinds::Compression compression) {
    bmpkinds::Layout layout;
    layout.bits = bits;
    layout.compression = compression;
    return bmpkinds::encode(p.width, p.height, p.pixels, layout);
}

struct Damage {
    const char* name;
    // The file's new contents, or nothing for a missing file.
    std::function<std::optional<Bytes>(const Bytes& good, const Picture& picture)> make;
    bool loads;
};

const Damage DAMAGES[] = {
    {"missing", [](const Bytes&, const Picture&) { return std::optional<Bytes>(); }, false},
    {"empty", [](const Bytes&, const Picture&) { return std::optional<Bytes>(Bytes{}); }, false},
    {"header cut short",
     [](const Bytes& g, const Picture&) { return std::optional<Bytes>(Bytes(g.begin(), g.begin() + 30)); },
     false},
    {"pixels cut short",
     [](const Bytes& g, const Picture&) { return std::optional<Bytes>(Bytes(g.begin(), g.end() - 100)); },
     false},
    {"width 0", [](const Bytes& g, const Picture&) { return std::optional<Bytes>(patched(g, 18, 0)); }, false},
    {"negative width",
     [](const Bytes& g, const Picture& p) {
         return std::optional<Bytes>(patched(g, 18, static_cast<uint32_t>(-p.width)));
     },
     false},
    {"height INT_MIN",
     [](const Bytes& g, const Picture&) {
         return std::optional<Bytes>(patched(g, 22, static_cast<uint32_t>(INT_MIN)));
     },
     false},
    {"100,000 x 100,000",
     [](const Bytes& g, const Picture&) {
         return std::optional<Bytes>(patched(patched(g, 18, 100000), 22, 100000));
     },
     false},
    {"1-bit", [](const Bytes&, const Picture& p) { return std::optional<Bytes>(reencoded(p, 1, bmpkinds::RGB)); },
     true},
    {"16-bit",
     [](const Bytes&, const Picture& p) { return std::optional<Bytes>(reencoded(p, 16, bmpkinds::RGB)); }, true},
    {"run-length 8-bit",
     [](const Bytes&, const Picture& p) { return std::optional<Bytes>(reencoded(p, 8, bmpkinds::RLE8)); },
     false},
    {"not a bitmap (a PNG)",
     [](const Bytes&, const Picture&) { return std::optional<Bytes>(bmpkinds::readFile(assetPath("ravolta.png"))); },
     false},
};

// What the game made of the file in question, read at the first race frame.
std::string watchedFile;
uint64_t pictureSignature = 0;
bool signatureTaken = false;

void takeSignature(const ReplayFrame&, const RaceFrameReport& report) {
    if (signatureTaken) return;
    signatureTaken = true;
    const GameImages& game = report.run->images;
    const Image* image = watchedFile == "ravolta_tex1.bmp"   ? game.asphaltTexture
                         : watchedFile == "ravolta_tex0.bmp" ? game.grassTexture
                         : watchedFile == "ravolta_car.bmp"  ? report.session->images.sprites[0]
                                                             : game.pitSprite;
    pictureSignature = image == nullptr ? 0 : imageHash(image);
}

struct GameRun {
    int status = -1;
    std::string error;
    std::vector<std::string> frames;  // both cars and the clocks, one line a frame
    uint64_t signature = 0;
};

std::vector<std::string> linesOf(const fs::path& path) {
    const Bytes bytes = bmpkinds::readFile(path.string());
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b != '\n') {
            line.push_back(static_cast<char>(b));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// Plays the script in a directory holding the good bitmaps, with `file`
// replaced by `contents` (removed when there are none). Each run is a process
// of its own, forked from this one, so its working directory and whatever a
// damaged picture does stay in that process.
GameRun playWith(const std::string& file, const std::optional<Bytes>& contents) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("ravolta-bad-bitmaps-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : BITMAPS) fs::copy_file(assetPath(name), dir / name);
    if (!file.empty()) {
        fs::remove(dir / file);
        if (contents) {
            EXPECT_TRUE(bmpkinds::writeFile((dir / file).string(), *contents));
        }
    }

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        watchedFile = file;
        fs::current_path(dir);
        ReplayOptions options;
        options.frameProbe = takeSignature;
        const ReplayOutcome outcome = runReplay(RACE_SCRIPT, "out", options);
        FILE* f = std::fopen("out/result.txt", "w");
        if (f != nullptr) {
            std::fprintf(f, "%d %llu %s\n", outcome.status,
                         static_cast<unsigned long long>(pictureSignature), outcome.error.c_str());
            std::fclose(f);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    GameRun run;
    int waitStatus = 0;
    EXPECT_EQ(waitpid(child, &waitStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0)
        << "the game's process ended abnormally: " << waitStatus;
    const std::vector<std::string> result = linesOf(dir / "out" / "result.txt");
    if (!result.empty()) {
        unsigned long long signature = 0;
        char error[256] = "";
        std::sscanf(result[0].c_str(), "%d %llu %255[^\n]", &run.status, &signature, error);
        run.signature = signature;
        run.error = error;
    }
    run.frames = linesOf(dir / "out" / "frames.jsonl");
    fs::remove_all(dir);
    return run;
}

TEST(BadBitmaps, EachDamagedFileLeavesTheRaceAsItWas) {
    const GameRun good = playWith("", std::nullopt);
    ASSERT_EQ(good.status, 0) << good.error;
    ASSERT_GT(good.frames.size(), 90u) << "four seconds of race at 25 frames a second";

    for (const char* file : BITMAPS) {
        const Bytes goodBytes = bmpkinds::readFile(assetPath(file));
        const Picture picture = decoded(assetPath(file));
        ASSERT_GT(picture.pixels.size(), 0u) << file;
        std::optional<uint64_t> missingSignature;
        for (const Damage& damage : DAMAGES) {
            SCOPED_TRACE(std::string(file) + ", " + damage.name);
            const GameRun run = playWith(file, damage.make(goodBytes, picture));
            EXPECT_EQ(run.status, 0) << run.error;
            EXPECT_EQ(run.frames.size(), good.frames.size());
            if (!missingSignature) missingSignature = run.signature;  // the first case: missing
            EXPECT_EQ(run.signature != *missingSignature, damage.loads)
                << (damage.loads ? "the picture should have loaded" : "the picture should be absent");
            size_t differing = 0;
            for (size_t i = 0; i < run.frames.size() && i < good.frames.size(); ++i) {
                if (run.frames[i] != good.frames[i] && differing++ == 0)
                    ADD_FAILURE() << "frame " << i << " differs from the good run:\n"
                                  << run.frames[i] << "\n" << good.frames[i];
            }
            EXPECT_EQ(differing, 0u);
        }
    }
}

}  // namespace
