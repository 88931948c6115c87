// A recorded race written to a video file without a window or a sound
// device: each frame drawn by the game's own render code onto the work page
// in memory, the engine sound synthesised into a buffer, both handed to the
// video export (export/) as fast as the machine allows, with its progress
// on the terminal.
#pragma once
#include <cstdio>
#include <string>

#include "export/video_export.h"
#include "record/recording.h"

// `--play FILE --export OUT`: status 0 when the video is written; 1 with one
// line on standard error for a recording that cannot be played, an output
// the export refuses (its kind, its folder) or a write that fails (the
// incomplete file is removed), and for a cut recording (written up to the
// cut first). The bar and the closing line go to `progress` (none: null).
int exportRecordingFile(const std::string& recordingPath, const ExportOptions& options, std::FILE* progress);

// The same for a recording in memory; false with `error` set on a failure.
bool exportRecording(const Recording& recording, const ExportOptions& options, std::FILE* progress,
                     std::string& error);
