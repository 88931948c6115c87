// The headless export of a recorded race: the race set up as the theatre
// sets it up, but without the window and without starting the sound device;
// then, frame by frame, what the frame loop does for a plain playback (the
// views drawn, the race stepped, the sound synthesised) with the page and
// the new sound handed to the encoder instead of the screen and the device.
#include "shell/race_export.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "config/command_line.h"
#include "export/export_progress.h"
#include "shell/base/graphics.h"
#include "shell/game.h"
#include "shell/race_loop.h"
#include "sound/engine_sound.h"

static_assert(MAX_EXPORT_SCALE == EXPORT_MAX_SCALE, "the command line allows the scales the export takes");
static_assert(EXPORT_SOUND_RATE == static_cast<int32_t>(SOUND_SAMPLE_RATE));

namespace {

constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;

// The sound one frame of the recording hands over, as the frame loop paces
// it: the frame's own length, its newest synthesised samples last. A frame
// longer than the ring (a stall) begins with silence where the ring had
// nothing new to play.
void takeFrameSound(const EngineSound& sound, int32_t synthesised, int32_t length, std::vector<int16_t>& out) {
    out.assign(2 * static_cast<size_t>(std::max(0, length)), 0);
    const int32_t fresh = std::clamp(synthesised, 0, std::min(length, SOUND_RING_FRAMES));
    const uint8_t* ring = sound.engineSoundBuffer + sizeof(WaveHeader);
    for (int32_t k = 0; k < fresh; ++k) {
        // The k-th newest written slot goes k frames before the end.
        int32_t slot = (sound.soundWritePos - k) % SOUND_RING_FRAMES;
        if (slot < 0) slot += SOUND_RING_FRAMES;
        const uint8_t* p = ring + 4 * slot;
        const size_t at = 2 * static_cast<size_t>(length - 1 - k);
        out[at] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        out[at + 1] = static_cast<int16_t>(static_cast<uint16_t>(p[2] | p[3] << 8));
    }
}

// The frame's length in sound frames, as the theatre shows it at its own pace.
int32_t frameLength(const RecordedFrame& frame) {
    return static_cast<int32_t>(std::lrint(recordedFrameSeconds(frame) * SOUND_SAMPLE_RATE));
}

}  // namespace

bool exportRecording(const Recording& recording, const ExportOptions& options, std::FILE* progressOut,
                     std::string& error) {
    VideoExport video;
    if (!openVideoExport(video, options, error)) return false;

    auto run = std::make_unique<RunState>();
    makeGameImages(run->images);
    // The pages as the theatre finds them: drawing on page 1, black where the
    // views never reach. Nothing is shown: no window is opened.
    setPages(1, 0);
    setColors(WHITE, BLACK);
    clearScreen();
    RaceSession session;
    const Race& start = recording.start;
    session.layout = ViewLayout{start.settings.playerCount != 1, 0};
    session.skySeed = recording.skySeed;
    makeRaceImages(session.images, session.layout.splitScreen, start.settings.trackIndex, session.skySeed,
                   run->images);
    session.race = start;
    session.names = recording.names;
    // As the frame loop places the voices.
    const EngineVoices voices{session.layout.viewCar, !session.layout.splitScreen};

    ExportProgress progress;
    startExportProgress(progress, progressOut);
    std::vector<int16_t> sound;
    bool ok = true;
    const size_t count = recording.frames.size();
    for (size_t i = 0; i < count && ok; ++i) {
        const RecordedFrame& frame = recording.frames[i];
        renderRaceFrame(*run, session);
        stepRace(session.race, frameInputOf(frame));
        const Image* page = screenPage(1);
        ok = exportVideoFrame(video, page->pixels, page->pitch);
        synthesizeEngine(run->sound, session.race, voices, frame.soundFrames);
        const int32_t length = frameLength(frame);
        takeFrameSound(run->sound, frame.soundFrames, length, sound);
        ok = ok && exportAudio(video, sound.data(), static_cast<size_t>(std::max(0, length)));
        showExportProgress(progress, static_cast<double>(i + 1) / static_cast<double>(count), exportedSeconds(video));
    }
    if (!ok) error = video.error;
    std::string closing;
    ok = closeVideoExport(video, closing) && ok;
    if (error.empty()) error = closing;
    releaseRaceImages(session.images);
    releaseGameImages(run->images);
    if (!ok) {
        if (progress.redraw && progress.lastPercent >= 0) std::fputc('\n', progressOut);
        std::remove(options.path.c_str());
        return false;
    }
    finishExportProgress(progress, exportedSeconds(video));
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
