// The video export as a module of its own, `ravolta-export.so`: the
// encoders of video_export.h and FFmpeg's libraries under them are loaded
// into the game only when a race is exported, not at every start. The
// module hands the game one table of calls; the game finds the module
// beside its program or in the folder it was installed with, and takes it
// only from the same build (interface, sizes and version checked).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/video_export.h"

inline constexpr char EXPORT_MODULE_FILE[] = "ravolta-export.so";
inline constexpr char EXPORT_MODULE_ENTRY[] = "ravoltaExportModule";
// Changed whenever the table or what it hands across changes shape.
inline constexpr uint32_t EXPORT_MODULE_INTERFACE = 1;

// The calls of video_export.h, with the export made and freed inside the
// module, which alone knows how its encoders are released.
struct ExportModule {
    uint32_t interface;         // EXPORT_MODULE_INTERFACE
    uint32_t exportSize;        // sizeof(VideoExport)
    uint32_t optionsSize;       // sizeof(ExportOptions)
    const char* gameVersion;    // the game's version it was built with
    // openVideoExport; null, with `error` set, when it refuses.
    VideoExport* (*open)(const ExportOptions& options, std::string& error);
    bool (*frame)(VideoExport& video, const uint8_t* pixels, int32_t pitch);
    bool (*audio)(VideoExport& video, const int16_t* interleavedStereo, size_t frames);
    double (*seconds)(const VideoExport& video);
    // closeVideoExport and abandonVideoExport; both free the export.
    bool (*close)(VideoExport* video, std::string& error);
    void (*abandon)(VideoExport* video);
};

// The module's one exported symbol, EXPORT_MODULE_ENTRY.
extern "C" const ExportModule* ravoltaExportModule();

// The game's side: the module loaded on the first call (and kept for the
// run), or null with one line in `error` saying why there is none: not
// built or not installed (a game built without FFmpeg has none), not
// loadable (the line from the dynamic loader), or of another build.
const ExportModule* loadExportModule(std::string& error);

// Where the game looks for the module, in order: beside the running
// program (the build's own folder), then the folder the module was
// installed into, found from the program's folder (so a staged or moved
// installation takes its own module).
std::vector<std::string> exportModulePlaces();
