// A race written to a video file: the game's 640 x 400 page, frame by frame,
// and its engine sound at 44,100 Hz, encoded and stored by FFmpeg's
// libraries. The container comes from the output name (.mkv, .webm, .mp4).
// Nothing here knows the race: the caller hands in each shown page and the
// sound played while it was up.
//
// Order of calls: openVideoExport; then for every frame exportVideoFrame with
// the page as shown, followed by exportAudio with the sound frames played
// while that page was up; closeVideoExport at the end. A frame starts at the
// sound played before it, so it lasts exactly as long as its own sound (the
// game's frames are 0.04 s, 1,764 sound frames, but a late frame is longer);
// picture and sound cannot drift apart. A frame followed by no sound at all
// is never seen and is left out (the last one too, unless it is the only
// one: it then lasts 0.04 s).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr int32_t EXPORT_PAGE_WIDTH = 640;   // the game's page, as handed in
constexpr int32_t EXPORT_PAGE_HEIGHT = 400;
constexpr int32_t EXPORT_SOUND_RATE = 44100;  // sound frames a second, stereo
constexpr int32_t EXPORT_FRAME_SOUND_FRAMES = 1764;  // one 0.04 s frame
constexpr int32_t EXPORT_MAX_SCALE = 12;

struct ExportOptions {
    std::string path;       // .mkv, .webm or .mp4 (any case) picks the container
    int32_t scale = 2;      // output scale x 320 by scale x 200; 2 is the page as shown
    bool lossless = false;  // FFV1 and FLAC, exact pictures and sound; .mkv only
    bool sound = true;      // false: a picture-only file (exportAudio still times it)
    int32_t threads = 0;    // encoder threads; 0 lets the encoders use the machine
};

struct VideoExportState;  // the encoders and the file, private to the export
struct VideoExportStateRelease {
    void operator()(VideoExportState* state) const;
};

struct VideoExport {
    std::unique_ptr<VideoExportState, VideoExportStateRelease> state;  // null when not open
    int32_t width = 0, height = 0;  // the output picture
    std::string videoCodec, audioCodec;  // FFmpeg's encoder names; audioCodec empty without sound
    int64_t soundFrames = 0;   // sound frames handed in so far: the export's clock
    int64_t pictures = 0;      // pages handed in
    int64_t framesWritten = 0; // pictures sent to the encoder (those that last > 0)
    std::string error;         // why the last call failed
};

// Opens the output and its encoders. False, with a line in `error` naming the
// file, for an unknown extension, lossless outside .mkv, a scale outside
// 1 .. EXPORT_MAX_SCALE, an encoder this FFmpeg lacks, or a file that cannot
// be written. The name is always a file on disk, never an FFmpeg protocol.
bool openVideoExport(VideoExport& video, const ExportOptions& options, std::string& error);

// One shown page: 0xAARRGGBB pixels (alpha ignored), EXPORT_PAGE_WIDTH x
// EXPORT_PAGE_HEIGHT, rows `pitch` bytes apart.
bool exportVideoFrame(VideoExport& video, const uint8_t* pixels, int32_t pitch);

// Sound frames played while the last page was up: left/right pairs at
// EXPORT_SOUND_RATE. Null samples stand for silence of that length.
bool exportAudio(VideoExport& video, const int16_t* interleavedStereo, size_t frames);

// Writes what the encoders still hold and completes the file. The export is
// closed afterwards whatever the outcome. Nothing is left behind by a
// failure, here or in any call before: the file goes with it.
bool closeVideoExport(VideoExport& video, std::string& error);
// An export given up half way: released, and its file removed.
void abandonVideoExport(VideoExport& video);

// Seconds of race exported so far (the sound clock).
double exportedSeconds(const VideoExport& video);

// How output pixels pick page pixels: output column x of scale N shows page
// column floor(2x / N), and rows likewise. A 2 x 2 block of the page becomes
// an N x N block whether it starts on an even pixel (the menu's enlarged
// picture) or an odd one (the race's views, drawn one pixel up and left), so
// the picture stays crisp at every scale; scale 2 is the page itself and
// scale 1 takes each block's top-left pixel.
int32_t pageIndexOf(int32_t outputIndex, int32_t scale);

// The page at a scale: `out` has scale x 320 by scale x 200 pixels, rows
// `outPitch` bytes apart; alpha is written as 0xFF.
void scalePage(const uint8_t* pixels, int32_t pitch, int32_t scale, uint8_t* out, int32_t outPitch);
