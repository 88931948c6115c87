// The benchmark program's entry: Google Benchmark's console run, then a line
// for each target judged, met or missed, and one that counts them: a one-
// and a two-player race frame within 2.2 and 2.5 times their memcpy floors
// and under 1 and 1.5 ms, a time trial's ghost under 5 % of a one-player
// frame, a menu pass under 1 ms, a race's set-up under 20 ms, the video
// export at scale 2 on the machine's cores at ten times the race's pace in
// VP9 and in H.264, for the encoders alone and for a recorded race's whole
// export, and a seek in the replay theatre under 50 ms. Each figure judged
// is a median of many blocks or runs (bench/paired_blocks.h), not one
// sample, so that noise on a shared machine cannot flip a verdict.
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
// seconds a pass, and each counter the verdict reads.
struct Measured {
    double seconds = 0.0;
    double frameUs = 0.0;  // the median block's pass, for the cases timed against a floor
    double floorRatio = 0.0;
    double fastRealtime = 0.0;  // times the race's pace, the slowest run's, for the exports
    double ghostPercent = 0.0;
    double worstMs = 0.0;  // the slowest seek, as the median block found it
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
            const auto largest = [&](const char* counter, double& into) {
                const auto it = run.counters.find(counter);
                if (it != run.counters.end()) into = std::max(into, it->second.value);
            };
            largest("frame_us", kept.frameUs);
            largest("floor_ratio", kept.floorRatio);
            largest("ghost_percent", kept.ghostPercent);
            largest("worst_ms", kept.worstMs);
            const auto pace = run.counters.find("x_realtime");
            if (pace != run.counters.end() && pace->second.value > 0.0)
                kept.fastRealtime = kept.fastRealtime > 0.0 ? std::min(kept.fastRealtime, pace->second.value)
                                                            : pace->second.value;
        }
    }
};

// Builds the verdict from what was run; cases a filter left out are not judged.
struct Verdict {
    int met = 0, judged = 0;
    std::vector<std::string> lines;

    void add(bool ok, const std::string& text) {
        judged += 1;
        met += ok ? 1 : 0;
        lines.push_back(text + (ok ? ": met" : ": MISSED"));
    }
};

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A frame against its memcpy floor: the median block's time and ratio.
void judgeFrame(Verdict& verdict, const Measured* frame, const char* what, double ratioLimit, double usLimit) {
    if (frame == nullptr) return;
    const double us = frame->frameUs > 0.0 ? frame->frameUs : frame->seconds * 1e6;
    verdict.add(frame->floorRatio > 0.0 && frame->floorRatio <= ratioLimit && us < usLimit,
                std::string(what) + " " + format("%.0f us", us) + ", " + format("%.2fx", frame->floorRatio) +
                    " its memcpy floor (<= " + format("%.1fx", ratioLimit) + ", < " + format("%.1f ms", usLimit / 1e3) +
                    ")");
}

// Both lossy codecs of one export case, each at ten times the race's pace.
void judgeExports(Verdict& verdict, const std::map<std::string, Measured>& measured, const std::string& prefix,
                  const char* what) {
    std::string figures;
    bool ok = true;
    int found = 0;
    for (const char* codec : {"vp9", "h264"}) {
        const std::string start = prefix + codec + "/";
        for (const auto& [name, run] : measured) {
            if (name.compare(0, start.size(), start) != 0) continue;
            figures += (figures.empty() ? "" : ", ") + std::string(codec) + " " + format("%.1fx", run.fastRealtime);
            ok = ok && run.fastRealtime >= 10.0;
            ++found;
        }
    }
    if (found > 0) verdict.add(ok, std::string(what) + " " + figures + " the race's pace (each >= 10x)");
}

Verdict judge(const std::map<std::string, Measured>& measured) {
    Verdict verdict;
    const auto find = [&](const std::string& name) -> const Measured* {
        const auto it = measured.find(name);
        return it == measured.end() ? nullptr : &it->second;
    };
    judgeFrame(verdict, find("BM_OnePlayerRaceFrame"), "one-player frame", 2.2, 1000.0);
    judgeFrame(verdict, find("BM_TwoPlayerRaceFrame"), "two-player frame", 2.5, 1500.0);
    if (const Measured* ghost = find("BM_GhostCost"))
        verdict.add(ghost->ghostPercent < 5.0,
                    "time-trial ghost " + format("%.1f %%", ghost->ghostPercent) + " of a frame (< 5 %)");
    if (const Measured* menu = find("BM_MenuPass")) {
        const double us = menu->frameUs > 0.0 ? menu->frameUs : menu->seconds * 1e6;
        verdict.add(us < 1000.0, "menu pass " + format("%.0f us", us) + " (< 1 ms)");
    }
    std::string setUps;
    double slowest = 0.0;
    for (const char* players : {"1", "2"}) {
        if (const Measured* setUp = find(std::string("BM_RaceSetUp/players:") + players)) {
            setUps += (setUps.empty() ? "" : " / ") + format("%.1f ms", setUp->seconds * 1e3);
            slowest = std::max(slowest, setUp->seconds);
        }
    }
    if (!setUps.empty()) verdict.add(slowest < 20e-3, "race set-up " + setUps + " (< 20 ms)");
    judgeExports(verdict, measured, "BM_ExportClip/", "export, encoders alone:");
    judgeExports(verdict, measured, "BM_RaceExport/", "race export, drawing and sound too:");
    if (const Measured* seek = find("BM_TheatreSeek"))
        verdict.add(seek->worstMs > 0.0 && seek->worstMs < 50.0,
                    "theatre seek " + format("%.2f ms", seek->worstMs) + " at worst (< 50 ms)");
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
    for (const std::string& line : verdict.lines) std::printf("bench: %s\n", line.c_str());
    std::printf("bench: %d of %d targets met\n", verdict.met, verdict.judged);
    const char* strict = std::getenv("BENCH_STRICT");
    const bool failOnMiss = strict != nullptr && strict[0] != '\0' && std::strcmp(strict, "0") != 0;
    return failOnMiss && verdict.met < verdict.judged ? 1 : 0;
}
