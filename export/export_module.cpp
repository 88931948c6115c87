// The module's entry: the one symbol ravolta-export.so exports, a table of
// the encoder's calls over an export made and freed here.
#include "export/export_module.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

VideoExport* openExport(const ExportOptions& options, std::string& error) {
    auto* video = new VideoExport;
    if (openVideoExport(*video, options, error)) return video;
    delete video;
    return nullptr;
}

bool closeExport(VideoExport* video, std::string& error) {
    const bool closed = closeVideoExport(*video, error);
    delete video;
    return closed;
}

void abandonExport(VideoExport* video) {
    abandonVideoExport(*video);
    delete video;
}

constexpr ExportModule TABLE{EXPORT_MODULE_INTERFACE, sizeof(VideoExport), sizeof(ExportOptions),
                             RAVOLTA_VERSION, openExport, exportVideoFrame, exportAudio,
                             exportedSeconds, closeExport, abandonExport};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ExportModule* ravoltaExportModule() { return &TABLE; }
