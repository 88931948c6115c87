// The benchmark program's entry: Google Benchmark's console run, then one
// line judging the whole-frame cases against their targets (a one-player
// frame within 4x its memcpy floor and under 1 ms, a two-player frame under
// 1.5 ms, a time trial's ghost under 5 % of a one-player frame, a menu pass
// under 1 ms, a race's set-up under 20 ms, the video export at scale 2 at
// 250 frames a second on one core in VP9 or H.264, for the encoders alone and
// for a recorded race's whole export, and a seek in the replay theatre under
// 50 ms).
// BENCH_STRICT=1 in the environment makes a missed target exit with 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The slowest of each case's runs (there are several with repetitions):
// seconds a pass, and the ratio to its floor where the case has one.
struct Measured {
    double seconds = 0.0;
    double floorRatio = 0.0;
    double fps = 0.0;  // the slowest run's, for the cases that count frames a second
    double ghostPercent = 0.0;  // the largest, for the time trial's ghost
    double worstMs = 0.0;  // the slowest single pass, for the cases that keep it
};

class VerdictReporter : public benchmark::ConsoleReporter {
public:
    explicit VerdictReporter(OutputOptions options) : ConsoleReporter(options) {}
    std::map<std::string, Measured> measured;

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            Measured& kept = measured[run.benchmark_name()];
            kept.seconds = std::max(kept.seconds, run.real_accumulated_time / static_cast<double>(run.iterations));
            const auto ratio = run.counters.find("floor_ratio");
            if (ratio != run.counters.end()) kept.floorRatio = std::max(kept.floorRatio, ratio->second.value);
            const auto ghost = run.counters.find("ghost_percent");
            if (ghost != run.counters.end()) kept.ghostPercent = std::max(kept.ghostPercent, ghost->second.value);
            const auto fps = run.counters.find("fps");
            if (fps != run.counters.end() && fps->second.value > 0.0)
                kept.fps = kept.fps > 0.0 ? std::min(kept.fps, fps->second.value) : fps->second.value;
            const auto worst = run.counters.find("worst_ms");
            if (worst != run.counters.end()) kept.worstMs = std::max(kept.worstMs, worst->second.value);
        }
    }
};

std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
    return text;
}

std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

// Builds the verdict from what was run; cases a filter left out are not judged.
struct Verdict {
    int met = 0, judged = 0;
    std::string details;

    void add(bool ok, const std::string& text) {
        judged += 1;
        met += ok ? 1 : 0;
        details += (details.empty() ? "" : "; ") + text + (ok ? "" : " MISSED");
    }
};

Verdict judge(const std::map<std::string, Measured>& measured) {
    Verdict verdict;
    const auto find = [&](const std::string& name) -> const Measured* {
        const auto it = measured.find(name);
        return it == measured.end() ? nullptr : &it->second;
    };
    if (const Measured* one = find("BM_OnePlayerRaceFrame")) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.1fx", one->floorRatio);
        verdict.add(one->floorRatio > 0.0 && one->floorRatio <= 4.0 && one->seconds < 1e-3,
                    "one-player frame " + microseconds(one->seconds) + ", " + ratio +
                        " its floor (<= 4x, < 1 ms)");
    }
    if (const Measured* two = find("BM_TwoPlayerRaceFrame"))
        verdict.add(two->seconds < 1.5e-3, "two-player frame " + microseconds(two->seconds) + " (< 1.5 ms)");
    if (const Measured* ghost = find("BM_GhostCost")) {
        char share[48];
        std::snprintf(share, sizeof share, "%.1f %%", ghost->ghostPercent);
        verdict.add(ghost->ghostPercent < 5.0, std::string("time-trial ghost ") + share + " of a frame (< 5 %)");
    }
    if (const Measured* menu = find("BM_MenuPass"))
        verdict.add(menu->seconds < 1e-3, "menu pass " + microseconds(menu->seconds) + " (< 1 ms)");
    std::string setUps;
    double slowest = 0.0;
    for (const char* players : {"1", "2"}) {
        if (const Measured* setUp = find(std::string("BM_RaceSetUp/players:") + players)) {
            setUps += (setUps.empty() ? "" : " / ") + milliseconds(setUp->seconds);
            slowest = std::max(slowest, setUp->seconds);
        }
    }
    if (!setUps.empty()) verdict.add(slowest < 20e-3, "race set-up " + setUps + " (< 20 ms)");
    // The video export at scale 2 on one core, in either lossy codec: ten
    // times the race's 25 frames a second.
    std::string exports;
    double fastest = 0.0;
    for (const char* codec : {"vp9", "h264"}) {
        const std::string prefix = std::string("BM_ExportClip/") + codec + "/";
        for (const auto& [name, clip] : measured) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            char text[48];
            std::snprintf(text, sizeof text, "%s%s %.0f fps", exports.empty() ? "" : ", ", codec, clip.fps);
            exports += text;
            fastest = std::max(fastest, clip.fps);
        }
    }
    if (!exports.empty()) verdict.add(fastest >= 250.0, "export " + exports + " (one >= 250)");
    // A recorded race's whole export (drawing, sound, encoders) likewise.
    std::string races;
    double fastestRace = 0.0;
    for (const char* codec : {"h264", "vp9"}) {
        const std::string prefix = std::string("BM_RaceExport/") + codec + "/";
        for (const auto& [name, race] : measured) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            char text[48];
            std::snprintf(text, sizeof text, "%s%s %.0f fps", races.empty() ? "" : ", ", codec, race.fps);
            races += text;
            fastestRace = std::max(fastestRace, race.fps);
        }
    }
    if (!races.empty()) verdict.add(fastestRace >= 250.0, "race export " + races + " (one >= 250)");
    if (const Measured* seek = find("BM_TheatreSeek")) {
        char text[64];
        std::snprintf(text, sizeof text, "theatre seek %.2f ms at worst (< 50 ms)", seek->worstMs);
        verdict.add(seek->worstMs > 0.0 && seek->worstMs < 50.0, text);
    }
    return verdict;
}

bool flagIsTrue(const char* value) {
    return std::strcmp(value, "") == 0 || std::strcmp(value, "=true") == 0 ||
           std::strcmp(value, "=yes") == 0 || std::strcmp(value, "=1") == 0;
}

// The console options the library would pick from its flags: colour on a
// terminal (or as --benchmark_color says), columns of counters when asked.
benchmark::ConsoleReporter::OutputOptions consoleOptions(int argc, char** argv) {
    const char* term = std::getenv("TERM");
    bool colour = isatty(STDOUT_FILENO) != 0 && term != nullptr && std::strcmp(term, "dumb") != 0;
    bool tabular = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_color", 17) == 0 && std::strcmp(argv[i] + 17, "=auto") != 0)
            colour = flagIsTrue(argv[i] + 17);
        if (std::strncmp(argv[i], "--benchmark_counters_tabular", 28) == 0) tabular = flagIsTrue(argv[i] + 28);
    }
    int options = benchmark::ConsoleReporter::OO_None;
    if (colour) options |= benchmark::ConsoleReporter::OO_Color;
    if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
    return static_cast<benchmark::ConsoleReporter::OutputOptions>(options);
}

bool consoleOutput(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const benchmark::ConsoleReporter::OutputOptions options = consoleOptions(argc, argv);
    const bool console = consoleOutput(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Another output format keeps the library's own reporter, without a verdict.
    if (!console) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    VerdictReporter reporter(options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const Verdict verdict = judge(reporter.measured);
    if (verdict.judged == 0) {
        std::printf("bench: no judged case was run, no verdict\n");
        return 0;
    }
    std::printf("bench: %d of %d targets met: %s\n", verdict.met, verdict.judged, verdict.details.c_str());
    const char* strict = std::getenv("BENCH_STRICT");
    const bool failOnMiss = strict != nullptr && strict[0] != '\0' && std::strcmp(strict, "0") != 0;
    return failOnMiss && verdict.met < verdict.judged ? 1 : 0;
}
