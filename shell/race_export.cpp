// The headless export of a recorded race: the race played in the theatre
// through the one frame loop, with nobody watching, its pages and sound
// handed to the encoder (export/, loaded as a module for the export alone)
// instead of the screen and the sound device, and its progress on the
// terminal.
#include "shell/race_export.h"

#include <cstdint>
#include <memory>

#include "config/command_line.h"
#include "export/export_module.h"
#include "export/export_progress.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/race_loop.h"
#include "shell/run_state.h"
#include "shell/theatre_run.h"

static_assert(MAX_EXPORT_SCALE == EXPORT_MAX_SCALE, "the command line allows the scales the export takes");
static_assert(EXPORT_SOUND_RATE == static_cast<int32_t>(SOUND_SAMPLE_RATE));

namespace {

// The loop's output: the encoder, and the bar that follows it frame by frame.
struct ExportSink {
    const ExportModule* module = nullptr;
    VideoExport* video = nullptr;
    ExportProgress* progress = nullptr;
    size_t frameCount = 0;
    size_t framesDone = 0;
};

bool takePage(void* context, const Image* page) {
    ExportSink& sink = *static_cast<ExportSink*>(context);
    return sink.module->frame(*sink.video, page->pixels, page->pitch);
}

bool takeSound(void* context, const int16_t* leftRight, int32_t frames) {
    ExportSink& sink = *static_cast<ExportSink*>(context);
    if (!sink.module->audio(*sink.video, leftRight, static_cast<size_t>(frames))) return false;
    sink.framesDone += 1;
    showExportProgress(*sink.progress, static_cast<double>(sink.framesDone) / static_cast<double>(sink.frameCount),
                       sink.module->seconds(*sink.video));
    return true;
}

}  // namespace

bool exportRecording(const Recording& recording, const ExportOptions& options, std::FILE* progressOut,
                     std::string& error) {
    // FFmpeg comes in with the module, here and at no other time.
    std::string why;
    const ExportModule* module = loadExportModule(why);
    if (module == nullptr) {
        error = "cannot export to " + options.path + ": " + why;
        return false;
    }
    // A race drawn without its pictures is no video of it: refused before
    // anything is written (each missing one has been named).
    if (!racePicturesLoad()) {
        error = "cannot export to " + options.path + ": the race's pictures are missing";
        return false;
    }
    // From here on a quit request (SIGTERM) is the export's to take: looked
    // at before the file is made, and by the loop on every frame, it ends
    // the export without a file. Before the first look a signal ends the
    // program at once, which would leave a file made meanwhile behind.
    if (quitRequested()) {
        error = "the export to " + options.path + " was stopped";
        return false;
    }
    VideoExport* video = module->open(options, error);
    if (video == nullptr) return false;

    // The run's images, as start-up makes them; nothing is shown: no window
    // is opened.
    auto run = std::make_unique<RunState>();
    makeGameImages(run->images);
    ExportProgress progress;
    startExportProgress(progress, progressOut);
    ExportSink sink{module, video, &progress, recording.frames.size(), 0};
    const RaceOutput output{&sink, takePage, takeSound};
    const LoopEnd end = playInTheatre(*run, recording, false, &output);
    releaseGameImages(run->images);

    // A failure leaves no file behind: the export removes what it wrote.
    bool ok = end == LoopEnd::RAN_OUT;
    const double seconds = module->seconds(*video);
    if (!ok) {
        error = end == LoopEnd::OUTPUT_FAILED ? video->error : "the export to " + options.path + " was stopped";
        module->abandon(video);
    } else {
        ok = module->close(video, error);
    }
    if (!ok) {
        if (progress.redraw && progress.lastPercent >= 0) std::fputc('\n', progressOut);
        return false;
    }
    finishExportProgress(progress, seconds);
    return true;
}

int exportRecordingFile(const std::string& recordingPath, const ExportOptions& options, std::FILE* progress) {
    auto recording = std::make_unique<Recording>();
    std::string problem;
    const RecordingCheck check = loadRecording(recordingPath, *recording, problem);
    if (check == RecordingCheck::DAMAGED) {
        std::fprintf(stderr, "ravolta: %s: %s\n", recordingPath.c_str(), problem.c_str());
        return 1;
    }
    std::string error;
    if (!exportRecording(*recording, options, progress, error)) {
        std::fprintf(stderr, "ravolta: %s\n", error.c_str());
        return 1;
    }
    if (check == RecordingCheck::CUT) {
        std::fprintf(stderr, "ravolta: %s: %s\n", recordingPath.c_str(), problem.c_str());
        return 1;
    }
    return 0;
}
