// A recorded race written to a video file without a window or a sound
// device: played through the one frame loop, each frame drawn by the game's
// own render code onto the work page in memory and its engine sound
// synthesised, both handed to the video export (export/) as fast as the
// machine allows, with its progress on the terminal. The program reaches
// the export through this file alone.
#pragma once
#include <cstdio>
#include <string>

#include "export/video_export.h"
#include "record/recording.h"

// `--play FILE --export OUT`: status 0 when the video is written; 1 with one
// line on standard error for a recording that cannot be played, an output
// the export refuses (its kind, its folder), the race's pictures missing
// (each named first), a write that fails or a quit request (SIGTERM), none
// of which leaves a file behind, and for a cut recording (written up to the
// cut first). The bar and the closing line go to `progress` (none: null).
int exportRecordingFile(const std::string& recordingPath, const ExportOptions& options, std::FILE* progress);

// The same for a recording in memory; false with `error` set on a failure.
bool exportRecording(const Recording& recording, const ExportOptions& options, std::FILE* progress,
                     std::string& error);
