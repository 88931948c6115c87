// The video export's encoders and file: the container and codecs picked by
// the output name, the page scaled and converted to the encoder's pixels,
// the sound converted and cut into the encoder's frames, every picture
// timed by the sound clock. All of FFmpeg the game uses is here.
#include "export/video_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

struct VideoExportState {
    std::string path;
    AVFormatContext* format = nullptr;
    bool fileOpen = false;
    bool fileMade = false;          // the output was opened: it goes again with a failure
    bool headerWritten = false;
    bool matroska = false;          // .mkv and .webm, which time delayed sound their own way
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    SwrContext* resample = nullptr;
    AVAudioFifo* fifo = nullptr;    // converted sound not yet a whole encoder frame
    AVFrame* pending = nullptr;     // the last picture, waiting for its duration
    bool hasPending = false;
    AVFrame* spare = nullptr;       // where the next picture is written
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    int32_t scale = 2;
    bool yuv = false;               // lossy codecs take 4:2:0 video, FFV1 the page's own pixels
    std::vector<uint8_t> scaled;    // the page at scale, for the colour conversion
    int32_t scaledPitch = 0;
    std::map<int64_t, int64_t> durations;  // picture start -> duration, until it is written
    int64_t audioPts = 0;           // in the audio encoder's own samples
    std::vector<uint8_t> planes[2]; // converted sound of one call
    std::vector<int16_t> silence;
};

void VideoExportStateRelease::operator()(VideoExportState* s) const {
    if (s == nullptr) return;
    av_frame_free(&s->pending);
    av_frame_free(&s->spare);
    av_frame_free(&s->audioFrame);
    av_packet_free(&s->packet);
    av_audio_fifo_free(s->fifo);
    swr_free(&s->resample);
    avcodec_free_context(&s->video);
    avcodec_free_context(&s->audio);
    if (s->format != nullptr) {
        if (s->fileOpen) avio_closep(&s->format->pb);
        avformat_free_context(s->format);
    }
    delete s;
}

namespace {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// What each kind of file holds. WebM is Matroska limited to free codecs:
// VP9 and Opus. MP4 carries what every player and site takes: H.264 and
// AAC. A lossless export is FFV1 and FLAC in Matroska, the one container
// here that stores both. A plain .mkv gets H.264 and Opus: the faster of
// the two video encoders, and the better sound codec, which Matroska takes.
struct Container {
    const char* extension;
    const char* muxer;
    const char* video;
    const char* audio;
    bool lossless;
};

constexpr Container CONTAINERS[] = {
    {".webm", "webm", "libvpx-vp9", "libopus", false},
    {".mp4", "mp4", "libx264", "aac", false},
    {".mkv", "matroska", "libx264", "libopus", false},
    {".mkv", "matroska", "ffv1", "flac", true},
};

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

void setOption(AVCodecContext* context, const char* name, const char* value) {
    // Options an encoder build does not know are skipped: they only tune.
    av_opt_set(context->priv_data, name, value, 0);
}

// VP9 shares a picture out among its threads by rows of 64-pixel blocks (and
// by columns of tiles, each at least 256 pixels wide): a thread more than the
// picture has such rows only waits. So it gets one a core, up to that.
int32_t vp9Threads(int32_t threads, int32_t height) {
    if (threads != 0) return threads;
    const auto cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(cores, (height + 63) / 64);
}

// Encoder settings, measured on game-like pages at scale 2 on one core
// (bench/bench_export.cpp). H.264 takes x264's fastest preset: some 400
// pictures a second at CRF 20, the luma at 38.6 dB PSNR of the page, where
// its "veryfast" halves the bit rate but runs at a quarter of the speed.
// VP9's real-time mode at its fastest setting gives a better picture for
// the bits and runs at some 130 a second on one core; on several it takes
// row-based threads and four tile columns (as many as fit from scale 4 to 6;
// more, at 8 and up, made the file 3 % larger and no faster), and writes the
// same pictures whatever the number of threads. FFV1 keeps every frame
// whole.
void tuneVideo(AVCodecContext* c, const char* encoder) {
    const std::string name = encoder;
    if (name == "libx264") {
        setOption(c, "preset", "ultrafast");
        setOption(c, "crf", "20");
    } else if (name == "libvpx-vp9") {
        setOption(c, "deadline", "realtime");
        setOption(c, "cpu-used", "8");
        setOption(c, "crf", "30");
        c->bit_rate = 0;  // constant quality
        c->thread_count = vp9Threads(c->thread_count, c->height);
        if (c->thread_count != 1) {
            setOption(c, "row-mt", "1");
            setOption(c, "tile-columns", "2");
        }
    } else if (name == "ffv1") {
        setOption(c, "level", "3");
        setOption(c, "slicecrc", "1");
        c->gop_size = 1;  // every frame stands alone: a damaged one damages nothing else
    }
}

// FFmpeg's own AAC encoder with its default search takes nearly as long as
// the fastest H.264 does for the pictures; its fast search about half that.
void tuneAudio(AVCodecContext* c, const char* encoder) {
    const std::string name = encoder;
    if (name == "libopus") {
        c->bit_rate = 128000;
    } else if (name == "aac") {
        c->bit_rate = 160000;
        setOption(c, "aac_coder", "fast");
    }
}

// The output of an export that failed goes, so that nothing is left that
// would pass for a video: a plain file only, never a device or what a link
// points at.
void removeOutput(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

// Everything released, and the output removed once it was made.
void dropExport(VideoExport& video) {
    if (!video.state) return;
    const bool made = video.state->fileMade;
    const std::string path = video.state->path;
    video.state.reset();
    if (made) removeOutput(path);
}

bool failWith(VideoExport& video, std::string& error, const std::string& line) {
    error = line;
    video.error = line;
    dropExport(video);
    return false;
}

AVFrame* newPicture(AVCodecContext* c) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}

// The encoder may still hold the last buffer sent; a fresh one then.
bool writablePicture(AVFrame*& frame, AVCodecContext* c) {
    if (frame != nullptr && av_frame_is_writable(frame)) return true;
    av_frame_free(&frame);
    frame = newPicture(c);
    return frame != nullptr;
}

bool drainPackets(VideoExport& video, AVCodecContext* codec, AVStream* stream) {
    VideoExportState& s = *video.state;
    while (true) {
        const int got = avcodec_receive_packet(codec, s.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) {
            video.error = "cannot encode " + std::string(codec->codec->name) + ": " + ffmpegError(got);
            return false;
        }
        if (codec == s.audio && s.matroska) {
            s.packet->pts += codec->initial_padding;
            s.packet->dts += codec->initial_padding;
        }
        if (codec == s.video) {
            const auto it = s.durations.find(s.packet->pts);
            if (it != s.durations.end()) {
                s.packet->duration = it->second;
                s.durations.erase(it);
            }
        }
        av_packet_rescale_ts(s.packet, codec->time_base, stream->time_base);
        s.packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(s.format, s.packet);
        if (written < 0) {
            video.error = "cannot write " + s.path + ": " + ffmpegError(written);
            return false;
        }
    }
}

bool sendVideo(VideoExport& video, AVFrame* frame, int64_t duration) {
    VideoExportState& s = *video.state;
    if (frame != nullptr) {
        s.durations[frame->pts] = duration;
        video.framesWritten += 1;
    }
    const int sent = avcodec_send_frame(s.video, frame);
    if (sent < 0) {
        video.error = "cannot encode " + std::string(s.video->codec->name) + ": " + ffmpegError(sent);
        return false;
    }
    return drainPackets(video, s.video, s.videoStream);
}

// Sends `samples` encoder samples from the queue as one frame.
bool sendAudioFrame(VideoExport& video, int32_t samples) {
    VideoExportState& s = *video.state;
    av_frame_unref(s.audioFrame);
    AVFrame* f = s.audioFrame;
    f->format = s.audio->sample_fmt;
    f->sample_rate = s.audio->sample_rate;
    f->nb_samples = samples;
    if (av_channel_layout_copy(&f->ch_layout, &s.audio->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
        video.error = "out of memory for the sound";
        return false;
    }
    const int got = std::max(0, av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(f->data), samples));
    // A short last frame is padded with silence where the encoder wants whole ones.
    if (got < samples)
        av_samples_set_silence(f->data, got, samples - got, s.audio->ch_layout.nb_channels, s.audio->sample_fmt);
    f->pts = s.audioPts;
    s.audioPts += samples;
    const int sent = avcodec_send_frame(s.audio, f);
    if (sent < 0) {
        video.error = "cannot encode " + std::string(s.audio->codec->name) + ": " + ffmpegError(sent);
        return false;
    }
    return drainPackets(video, s.audio, s.audioStream);
}

int32_t audioFrameSize(const VideoExportState& s) {
    return s.audio->frame_size > 0 ? s.audio->frame_size : 1024;
}

bool sendWholeAudioFrames(VideoExport& video) {
    VideoExportState& s = *video.state;
    const int32_t size = audioFrameSize(s);
    while (av_audio_fifo_size(s.fifo) >= size)
        if (!sendAudioFrame(video, size)) return false;
    return true;
}

// Converts sound (null input: what the resampler still holds) into the queue.
bool queueSound(VideoExport& video, const int16_t* samples, int32_t frames) {
    VideoExportState& s = *video.state;
    const int room = swr_get_out_samples(s.resample, frames);
    if (room < 0) {
        video.error = "cannot convert the sound: " + ffmpegError(room);
        return false;
    }
    const int channels = s.audio->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(s.audio->sample_fmt) != 0;
    const size_t planeBytes = static_cast<size_t>(room) * av_get_bytes_per_sample(s.audio->sample_fmt) *
                              (planar ? 1 : channels);
    uint8_t* out[2] = {};
    for (int p = 0; p < (planar ? channels : 1); ++p) {
        s.planes[p].resize(std::max<size_t>(planeBytes, 1));
        out[p] = s.planes[p].data();
    }
    const auto* in = reinterpret_cast<const uint8_t*>(samples);
    const int converted = swr_convert(s.resample, out, room, samples != nullptr ? &in : nullptr, frames);
    if (converted < 0) {
        video.error = "cannot convert the sound: " + ffmpegError(converted);
        return false;
    }
    if (converted > 0 && av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(out), converted) < converted) {
        video.error = "out of memory for the sound";
        return false;
    }
    return true;
}

// 0xAARRGGBB pixels (an even number of rows and columns) to BT.709 in
// studio range, 4:2:0: a luma sample per pixel, and one colour sample per
// 2 x 2 cell, of the cell's mean colour. Fixed point in 1 / 65,536, each
// row of coefficients summing to 0 for the colour samples, so greys stay
// exactly grey.
void toYuv420(const uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, AVFrame& out) {
    constexpr int32_t YR = 11966, YG = 40254, YB = 4064;
    constexpr int32_t UR = -6596, UG = -22188, UB = 28784;
    constexpr int32_t VR = 28784, VG = -26145, VB = -2639;
    for (int32_t y = 0; y < height; y += 2) {
        const auto* top = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * pitch);
        const auto* bottom = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(y + 1) * pitch);
        uint8_t* lumaTop = out.data[0] + static_cast<ptrdiff_t>(y) * out.linesize[0];
        uint8_t* lumaBottom = lumaTop + out.linesize[0];
        uint8_t* u = out.data[1] + static_cast<ptrdiff_t>(y / 2) * out.linesize[1];
        uint8_t* v = out.data[2] + static_cast<ptrdiff_t>(y / 2) * out.linesize[2];
        for (int32_t x = 0; x < width; x += 2) {
            const uint32_t p[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
            int32_t r[4], g[4], b[4];
            for (int k = 0; k < 4; ++k) {
                r[k] = static_cast<int32_t>((p[k] >> 16) & 0xFF);
                g[k] = static_cast<int32_t>((p[k] >> 8) & 0xFF);
                b[k] = static_cast<int32_t>(p[k] & 0xFF);
            }
            const auto luma = [&](int k) {
                return static_cast<uint8_t>((YR * r[k] + YG * g[k] + YB * b[k] + (16 << 16) + (1 << 15)) >> 16);
            };
            lumaTop[x] = luma(0);
            lumaTop[x + 1] = luma(1);
            lumaBottom[x] = luma(2);
            lumaBottom[x + 1] = luma(3);
            const int32_t sr = r[0] + r[1] + r[2] + r[3], sg = g[0] + g[1] + g[2] + g[3], sb = b[0] + b[1] + b[2] + b[3];
            u[x / 2] = static_cast<uint8_t>((UR * sr + UG * sg + UB * sb + (128 << 18) + (1 << 17)) >> 18);
            v[x / 2] = static_cast<uint8_t>((VR * sr + VG * sg + VB * sb + (128 << 18) + (1 << 17)) >> 18);
        }
    }
}

AVSampleFormat pickSampleFormat(const AVCodec* codec) {
    if (codec->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16) return *f;
    return codec->sample_fmts[0];
}

int pickSampleRate(const AVCodec* codec) {
    if (codec->supported_samplerates == nullptr) return EXPORT_SOUND_RATE;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r == EXPORT_SOUND_RATE) return *r;
        best = std::max(best, *r);
    }
    return best;  // Opus: 48,000
}

bool openAudio(VideoExport& video, const AVCodec* codec, std::string& why) {
    VideoExportState& s = *video.state;
    s.audio = avcodec_alloc_context3(codec);
    if (s.audio == nullptr) return false;
    AVCodecContext* c = s.audio;
    c->sample_fmt = pickSampleFormat(codec);
    c->sample_rate = pickSampleRate(codec);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&c->ch_layout, &stereo);
    c->time_base = AVRational{1, c->sample_rate};
    tuneAudio(c, codec->name);
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(c, codec, nullptr);
    if (result < 0) {
        why = "cannot start the " + std::string(codec->name) + " encoder: " + ffmpegError(result);
        return false;
    }
    s.audioStream = avformat_new_stream(s.format, nullptr);
    if (s.audioStream == nullptr || avcodec_parameters_from_context(s.audioStream->codecpar, c) < 0) return false;
    s.audioStream->time_base = c->time_base;
    result = swr_alloc_set_opts2(&s.resample, &c->ch_layout, c->sample_fmt, c->sample_rate, &stereo,
                                 AV_SAMPLE_FMT_S16, EXPORT_SOUND_RATE, 0, nullptr);
    if (result < 0 || swr_init(s.resample) < 0) return false;
    s.fifo = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, audioFrameSize(s));
    s.audioFrame = av_frame_alloc();
    video.audioCodec = codec->name;
    return s.fifo != nullptr && s.audioFrame != nullptr;
}

bool openVideo(VideoExport& video, const AVCodec* codec, const ExportOptions& options, std::string& why) {
    VideoExportState& s = *video.state;
    s.video = avcodec_alloc_context3(codec);
    if (s.video == nullptr) return false;
    AVCodecContext* c = s.video;
    c->width = video.width;
    c->height = video.height;
    c->sample_aspect_ratio = AVRational{1, 1};
    // Pictures are timed in sound frames, so each lasts exactly as its sound.
    c->time_base = AVRational{1, EXPORT_SOUND_RATE};
    c->framerate = AVRational{EXPORT_SOUND_RATE, EXPORT_FRAME_SOUND_FRAMES};
    c->gop_size = 250;  // a key frame every 10 s of race, for seeking in a player
    c->thread_count = options.threads;
    const bool lossless = std::strcmp(codec->name, "ffv1") == 0;
    if (lossless) {
        c->pix_fmt = AV_PIX_FMT_0RGB32;  // the page's own pixels, as they are
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;  // what every player takes
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->chroma_sample_location = AVCHROMA_LOC_CENTER;  // each colour sample is its 2 x 2 cell's mean
    }
    tuneVideo(c, codec->name);
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(c, codec, nullptr);
    if (result < 0) {
        why = "cannot start the " + std::string(codec->name) + " encoder: " + ffmpegError(result);
        return false;
    }
    s.videoStream = avformat_new_stream(s.format, nullptr);
    if (s.videoStream == nullptr || avcodec_parameters_from_context(s.videoStream->codecpar, c) < 0) return false;
    s.videoStream->time_base = c->time_base;
    s.yuv = !lossless;
    if (s.yuv && s.scale != 2) {
        s.scaledPitch = c->width * 4;
        s.scaled.resize(static_cast<size_t>(s.scaledPitch) * c->height);
    }
    s.pending = newPicture(c);
    s.spare = newPicture(c);
    video.videoCodec = codec->name;
    return s.pending != nullptr && s.spare != nullptr;
}

}  // namespace

int32_t pageIndexOf(int32_t outputIndex, int32_t scale) {
    return static_cast<int32_t>(2 * static_cast<int64_t>(outputIndex) / scale);
}

void scalePage(const uint8_t* pixels, int32_t pitch, int32_t scale, uint8_t* out, int32_t outPitch) {
    const int32_t width = scale * EXPORT_PAGE_WIDTH / 2, height = scale * EXPORT_PAGE_HEIGHT / 2;
    std::vector<int32_t> column(width);
    for (int32_t x = 0; x < width; ++x) column[x] = pageIndexOf(x, scale);
    int32_t lastRow = -1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* target = out + static_cast<ptrdiff_t>(y) * outPitch;
        const int32_t row = pageIndexOf(y, scale);
        if (row == lastRow) {  // a repeated page row: the same output row again
            std::memcpy(target, target - outPitch, static_cast<size_t>(width) * 4);
            continue;
        }
        lastRow = row;
        const auto* source = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(row) * pitch);
        auto* line = reinterpret_cast<uint32_t*>(target);
        if (scale == 2) {
            for (int32_t x = 0; x < width; ++x) line[x] = source[x] | 0xFF000000u;
        } else {
            for (int32_t x = 0; x < width; ++x) line[x] = source[column[x]] | 0xFF000000u;
        }
    }
}

bool openVideoExport(VideoExport& video, const ExportOptions& options, std::string& error) {
    video = VideoExport{};
    const std::string& path = options.path;
    const std::string extension = lowerExtension(path);
    const Container* container = nullptr;
    bool known = false;
    for (const Container& c : CONTAINERS) {
        if (extension != c.extension) continue;
        known = true;
        if (c.lossless == options.lossless) container = &c;
    }
    if (!known)
        return failWith(video, error, "cannot export to " + path +
                                          ": unknown kind of video file (the name must end in .mkv, .webm or .mp4)");
    if (container == nullptr)
        return failWith(video, error, "cannot export to " + path + ": a lossless export is written as .mkv");
    if (options.scale < 1 || options.scale > EXPORT_MAX_SCALE)
        return failWith(video, error, "cannot export to " + path + ": the scale must be 1 to " +
                                          std::to_string(EXPORT_MAX_SCALE) + ", not " +
                                          std::to_string(options.scale));
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(container->video);
    const AVCodec* audioCodec = options.sound ? avcodec_find_encoder_by_name(container->audio) : nullptr;
    if (videoCodec == nullptr || (options.sound && audioCodec == nullptr))
        return failWith(video, error, "cannot export to " + path + ": this FFmpeg has no " +
                                          (videoCodec == nullptr ? container->video : container->audio) +
                                          " encoder");

    // The encoders' own chatter stays off the game's terminal; their errors
    // still show, beside the line the caller prints.
    av_log_set_level(AV_LOG_ERROR);
    video.state.reset(new VideoExportState);
    VideoExportState& s = *video.state;
    s.path = path;
    s.scale = options.scale;
    video.width = options.scale * EXPORT_PAGE_WIDTH / 2;
    video.height = options.scale * EXPORT_PAGE_HEIGHT / 2;
    // The name is a file, whatever it looks like: FFmpeg would otherwise read
    // "proto:..." as one of its network or pipe protocols.
    const std::string url = "file:" + path;
    if (avformat_alloc_output_context2(&s.format, nullptr, container->muxer, nullptr) < 0 || s.format == nullptr)
        return failWith(video, error, "cannot export to " + path + ": no " + container->muxer + " writer in this FFmpeg");
    s.format->url = av_strdup(url.c_str());
    s.format->protocol_whitelist = av_strdup("file");
    s.matroska = std::strcmp(container->muxer, "mp4") != 0;
    // Matroska stores the sound encoder's start-up delay (Opus's pre-skip)
    // apart and takes it off the sound's times when read, so the sound's
    // times go in with the delay added (see drainPackets) and nothing else
    // moves: shifting every stream to make the early sound's times positive
    // would put the pictures that much behind the sound.
    if (s.matroska) s.format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    s.packet = av_packet_alloc();
    if (s.format->url == nullptr || s.format->protocol_whitelist == nullptr || s.packet == nullptr)
        return failWith(video, error, "cannot export to " + path + ": out of memory");

    std::string why;
    if (!openVideo(video, videoCodec, options, why) || (options.sound && !openAudio(video, audioCodec, why)))
        return failWith(video, error, "cannot export to " + path + ": " + (why.empty() ? "out of memory" : why));

    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&s.format->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &settings);
    av_dict_free(&settings);
    if (opened < 0) return failWith(video, error, "cannot write " + path + ": " + ffmpegError(opened));
    s.fileOpen = true;
    s.fileMade = true;
    // An MP4 gets its index at the front, so it plays while it downloads.
    if (std::strcmp(container->muxer, "mp4") == 0) av_dict_set(&settings, "movflags", "+faststart", 0);
    const int header = avformat_write_header(s.format, &settings);
    av_dict_free(&settings);
    if (header < 0) return failWith(video, error, "cannot write " + path + ": " + ffmpegError(header));
    s.headerWritten = true;
    error.clear();
    return true;
}

bool exportVideoFrame(VideoExport& video, const uint8_t* pixels, int32_t pitch) {
    if (!video.state) {
        video.error = "the video export is not open";
        return false;
    }
    if (pixels == nullptr || pitch < EXPORT_PAGE_WIDTH * 4) {
        video.error = "a page of 640 x 400 pixels is needed";
        return false;
    }
    VideoExportState& s = *video.state;
    // The last picture now knows how long it was up; one that was up for no
    // time at all is never seen, and this one takes its place.
    if (s.hasPending && s.pending->pts < video.soundFrames) {
        if (!sendVideo(video, s.pending, video.soundFrames - s.pending->pts)) return false;
        s.hasPending = false;
    }
    AVFrame*& picture = s.hasPending ? s.pending : s.spare;
    if (!writablePicture(picture, s.video)) {
        video.error = "out of memory for the picture";
        return false;
    }
    if (!s.yuv) {
        scalePage(pixels, pitch, s.scale, picture->data[0], picture->linesize[0]);
    } else if (s.scale == 2) {
        toYuv420(pixels, pitch, video.width, video.height, *picture);
    } else {
        scalePage(pixels, pitch, s.scale, s.scaled.data(), s.scaledPitch);
        toYuv420(s.scaled.data(), s.scaledPitch, video.width, video.height, *picture);
    }
    picture->pts = video.soundFrames;
    if (!s.hasPending) std::swap(s.pending, s.spare);
    s.hasPending = true;
    video.pictures += 1;
    return true;
}

bool exportAudio(VideoExport& video, const int16_t* interleavedStereo, size_t frames) {
    if (!video.state) {
        video.error = "the video export is not open";
        return false;
    }
    VideoExportState& s = *video.state;
    // In slices the resampler takes in one call.
    constexpr size_t SLICE = 1 << 16;
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min(SLICE, frames - done);
        if (s.audio != nullptr) {
            const int16_t* samples = interleavedStereo != nullptr ? interleavedStereo + 2 * done : nullptr;
            if (samples == nullptr) {
                s.silence.assign(2 * count, 0);
                samples = s.silence.data();
            }
            if (!queueSound(video, samples, static_cast<int32_t>(count)) || !sendWholeAudioFrames(video))
                return false;
        }
        video.soundFrames += static_cast<int64_t>(count);
        done += count;
    }
    return true;
}

bool closeVideoExport(VideoExport& video, std::string& error) {
    if (!video.state) {
        error = video.error = "the video export is not open";
        return false;
    }
    VideoExportState& s = *video.state;
    bool ok = true;
    if (s.hasPending) {
        // The last picture lasts as long as the sound after it; with none,
        // it is dropped like any picture never seen, unless it is the only one.
        int64_t duration = video.soundFrames - s.pending->pts;
        if (duration == 0 && video.framesWritten == 0) duration = EXPORT_FRAME_SOUND_FRAMES;
        if (duration > 0) ok = sendVideo(video, s.pending, duration);
        s.hasPending = false;
    }
    ok = ok && sendVideo(video, nullptr, 0);
    if (ok && s.audio != nullptr) {
        ok = queueSound(video, nullptr, 0) && sendWholeAudioFrames(video);
        const int left = ok ? av_audio_fifo_size(s.fifo) : 0;
        if (ok && left > 0) {
            const bool shortLast = (s.audio->codec->capabilities &
                                    (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
            ok = sendAudioFrame(video, shortLast ? left : audioFrameSize(s));
        }
        if (ok) {
            const int sent = avcodec_send_frame(s.audio, nullptr);
            ok = sent >= 0 && drainPackets(video, s.audio, s.audioStream);
        }
    }
    if (ok) {
        const int trailer = av_write_trailer(s.format);
        if (trailer < 0) {
            video.error = "cannot complete " + s.path + ": " + ffmpegError(trailer);
            ok = false;
        }
    }
    if (s.fileOpen) {
        const int closed = avio_closep(&s.format->pb);
        s.fileOpen = false;
        if (ok && closed < 0) {
            video.error = "cannot complete " + s.path + ": " + ffmpegError(closed);
            ok = false;
        }
    }
    error = ok ? std::string() : video.error;
    if (ok)
        video.state.reset();
    else
        dropExport(video);
    return ok;
}

void abandonVideoExport(VideoExport& video) { dropExport(video); }

double exportedSeconds(const VideoExport& video) {
    return static_cast<double>(video.soundFrames) / EXPORT_SOUND_RATE;
}
