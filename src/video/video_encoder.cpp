#include "video/video_encoder.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace korvane {
namespace {

// Sound is converted this many input frames at a time, so the buffers made
// in Open hold any call to AddSound.
constexpr int kSoundChunk = 4096;

struct Codecs {
    const char* video;
    const char* audio;
};

const Codecs* CodecsFor(const char* container)
{
    static constexpr Codecs kMp4{"libx264", "aac"};
    static constexpr Codecs kWebm{"libvpx-vp9", "libopus"};
    if (container && std::strcmp(container, "mp4") == 0) return &kMp4;
    if (container && std::strcmp(container, "webm") == 0) return &kWebm;
    return nullptr;
}

bool Fail(int err, std::string& error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    error = text;
    return false;
}

bool Fail(const char* reason, std::string& error)
{
    error = reason;
    return false;
}

// The tool prints its own lines only.
void SilenceFfmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int AudioRateFor(const AVCodec* codec, int inputRate)
{
    if (!codec->supported_samplerates) return inputRate;
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (*r == inputRate) return inputRate;
    return 48000;
}

// The layouts both AAC and Opus (its Vorbis channel order) take for 3 to 8
// channels, as WAV and FLAC order them.
void SurroundLayout(int channels, AVChannelLayout& layout)
{
    static const AVChannelLayout kLayouts[] = {AV_CHANNEL_LAYOUT_SURROUND,     AV_CHANNEL_LAYOUT_QUAD,
                                               AV_CHANNEL_LAYOUT_5POINT0_BACK, AV_CHANNEL_LAYOUT_5POINT1_BACK,
                                               AV_CHANNEL_LAYOUT_6POINT1,      AV_CHANNEL_LAYOUT_7POINT1};
    av_channel_layout_copy(&layout, &kLayouts[std::clamp(channels, 3, 8) - 3]);
}

AVSampleFormat AudioFormatFor(const AVCodec* codec)
{
    if (!codec->sample_fmts) return AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) return *f;
    return codec->sample_fmts[0];
}

} // namespace

struct VideoEncoder::Impl {
    Format format;
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;   // yuv420p, what the video encoder takes
    AVFrame* sound = nullptr;     // one encoder frame of sound
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    uint8_t** converted = nullptr;   // the resampler's output, before the fifo
    int convertedCapacity = 0;
    int soundFrameSize = 0;
    int64_t nextPicture = 0, nextSample = 0;
    bool finished = false;

    ~Impl();
    bool Open(const std::string& path, const char* container, const Codecs& codecs, std::string& error);
    bool OpenVideo(const AVCodec* codec, std::string& error);
    bool OpenAudio(const AVCodec* codec, std::string& error);
    bool MakeConverters(std::string& error);
    bool Write(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, std::string& error);
    bool ConvertSound(const float* interleaved, int frames, int& got, std::string& error);
    bool EncodeSound(bool all, std::string& error);
};

VideoEncoder::Impl::~Impl()
{
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    swr_free(&resampler);
    if (fifo) av_audio_fifo_free(fifo);
    if (converted) av_freep(&converted[0]);
    av_freep(&converted);
    // Unfinished: the file is closed as it is, without a trailer.
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
}

bool VideoEncoder::Impl::OpenVideo(const AVCodec* codec, std::string& error)
{
    videoStream = avformat_new_stream(out, nullptr);
    video = avcodec_alloc_context3(codec);
    if (!videoStream || !video) return Fail(AVERROR(ENOMEM), error);
    video->width = format.width;
    video->height = format.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, format.fps};
    video->framerate = AVRational{format.fps, 1};
    // Threads by the job, not the machine: each of x264's frame threads holds
    // pictures of its own, so memory would grow with the cores. A few keep
    // up with the drawing, which is one thread.
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1;
    const int pixels = format.width * format.height;
    video->thread_count = std::min(cores, pixels > 1920 * 1080 ? 6 : pixels > 1280 * 720 ? 4 : 3);
    // The scaler converts with BT.709 into limited range; say so in the file.
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->color_range = AVCOL_RANGE_MPEG;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    if (codec->id == AV_CODEC_ID_H264) {
        // veryfast keeps up with 720p at 30 fps on two cores beside the drawing.
        av_dict_set(&options, "preset", "veryfast", 0);
        // Good is the long-standing 20; a step is about a third more or less of the size.
        static constexpr const char* kCrf[] = {"24", "20", "16"};
        av_dict_set(&options, "crf", kCrf[static_cast<int>(format.quality)], 0);
    } else {
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        av_dict_set(&options, "row-mt", "1", 0);
        static constexpr const char* kCrf[] = {"38", "32", "26"};
        av_dict_set(&options, "crf", kCrf[static_cast<int>(format.quality)], 0);
        av_dict_set(&options, "b", "0", 0);   // constant quality, no bitrate cap
    }
    const int err = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (err < 0) return Fail(err, error);

    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;
    const int copied = avcodec_parameters_from_context(videoStream->codecpar, video);
    return copied < 0 ? Fail(copied, error) : true;
}

bool VideoEncoder::Impl::OpenAudio(const AVCodec* codec, std::string& error)
{
    audioStream = avformat_new_stream(out, nullptr);
    audio = avcodec_alloc_context3(codec);
    if (!audioStream || !audio) return Fail(AVERROR(ENOMEM), error);
    audio->sample_fmt = AudioFormatFor(codec);
    audio->sample_rate = AudioRateFor(codec, format.sampleRate);
    // Mono is heard on both sides; more channels keep their places.
    if (format.channels <= 2) {
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&audio->ch_layout, &stereo);
    } else {
        SurroundLayout(format.channels, audio->ch_layout);
    }
    // The stereo rate for each pair of channels, the LFE's share included.
    const int pairs = (std::max(format.channels, 2) + 1) / 2;
    audio->bit_rate = (codec->id == AV_CODEC_ID_AAC ? 192000 : 160000) * pairs;
    audio->time_base = AVRational{1, audio->sample_rate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const int err = avcodec_open2(audio, codec, nullptr);
    if (err < 0) return Fail(err, error);
    const bool anySize = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    soundFrameSize = audio->frame_size > 0 && !anySize ? audio->frame_size : 1024;

    audioStream->time_base = audio->time_base;
    const int copied = avcodec_parameters_from_context(audioStream->codecpar, audio);
    return copied < 0 ? Fail(copied, error) : true;
}

bool VideoEncoder::Impl::MakeConverters(std::string& error)
{
    picture = av_frame_alloc();
    sound = av_frame_alloc();
    packet = av_packet_alloc();
    if (!picture || !sound || !packet) return Fail(AVERROR(ENOMEM), error);

    picture->format = video->pix_fmt;
    picture->width = video->width;
    picture->height = video->height;
    int err = av_frame_get_buffer(picture, 0);
    if (err < 0) return Fail(err, error);

    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    sound->nb_samples = soundFrameSize;
    if ((err = av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout)) < 0) return Fail(err, error);
    if ((err = av_frame_get_buffer(sound, 0)) < 0) return Fail(err, error);

    scaler = sws_getContext(format.width, format.height, AV_PIX_FMT_RGBA, format.width, format.height,
                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return Fail("cannot convert the pictures to yuv420p", error);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    // The file's channels in the usual order, as the encoder's layout has them.
    AVChannelLayout input;
    if (format.channels <= 2) av_channel_layout_default(&input, format.channels);
    else SurroundLayout(format.channels, input);
    err = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &input,
                              AV_SAMPLE_FMT_FLT, format.sampleRate, 0, nullptr);
    if (err < 0) return Fail(err, error);
    if (format.channels == 1) {
        // Mono goes to both sides as it is, not lowered by 3 dB.
        const double both[] = {1.0, 1.0};
        if ((err = swr_set_matrix(resampler, both, 1)) < 0) return Fail(err, error);
    }
    if ((err = swr_init(resampler)) < 0) return Fail(err, error);

    // Room for one chunk converted plus what the resampler's filter holds back.
    convertedCapacity = static_cast<int>(
        av_rescale_rnd(kSoundChunk, audio->sample_rate, format.sampleRate, AV_ROUND_UP) + 256);
    err = av_samples_alloc_array_and_samples(&converted, nullptr, audio->ch_layout.nb_channels,
                                             convertedCapacity, audio->sample_fmt, 0);
    if (err < 0) return Fail(err, error);
    // Never holds more than a frame short of full plus one chunk: it never grows.
    fifo = av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels,
                               soundFrameSize + convertedCapacity);
    return fifo ? true : Fail(AVERROR(ENOMEM), error);
}

// Sends one frame (nullptr: the end) and muxes every packet it gives back.
bool VideoEncoder::Impl::Write(AVCodecContext* codec, AVStream* stream, const AVFrame* frame,
                               std::string& error)
{
    int err = avcodec_send_frame(codec, frame);
    if (err < 0) return Fail(err, error);
    for (;;) {
        err = avcodec_receive_packet(codec, packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) return Fail(err, error);
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes the packet's data and leaves it blank; fails on a full disk too.
        err = av_interleaved_write_frame(out, packet);
        if (err < 0) return Fail(err, error);
    }
}

// Resamples into the fifo: `interleaved` nullptr flushes the resampler.
bool VideoEncoder::Impl::ConvertSound(const float* interleaved, int frames, int& got, std::string& error)
{
    const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(interleaved)};
    got = swr_convert(resampler, converted, convertedCapacity, interleaved ? in : nullptr, frames);
    if (got < 0) return Fail(got, error);
    const int put = av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), got);
    return put < 0 ? Fail(put, error) : true;
}

// Encodes whole frames from the fifo; with `all`, the short rest too.
bool VideoEncoder::Impl::EncodeSound(bool all, std::string& error)
{
    for (;;) {
        const int available = av_audio_fifo_size(fifo);
        if (available == 0 || (!all && available < soundFrameSize)) return true;
        const int n = std::min(available, soundFrameSize);
        sound->nb_samples = soundFrameSize;   // what make_writable may allocate
        int err = av_frame_make_writable(sound);
        if (err < 0) return Fail(err, error);
        // A short last frame: libavcodec pads it for codecs that need whole frames.
        sound->nb_samples = n;
        if ((err = av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n)) < 0)
            return Fail(err, error);
        sound->pts = nextSample;
        nextSample += n;
        if (!Write(audio, audioStream, sound, error)) return false;
    }
}

bool VideoEncoder::Impl::Open(const std::string& path, const char* container, const Codecs& codecs,
                              std::string& error)
{
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(codecs.video);
    const AVCodec* audioCodec = avcodec_find_encoder_by_name(codecs.audio);
    if (!videoCodec || !audioCodec) return Fail("FFmpeg lacks the container's encoders", error);
    // The path goes in as the url: faststart reopens the file to move the index.
    // As a plain file, whatever its name: "take:2.mp4" is no protocol.
    const std::string url = "file:" + path;
    int err = avformat_alloc_output_context2(&out, nullptr, container, url.c_str());
    if (err < 0) return Fail(err, error);
    if (!OpenVideo(videoCodec, error) || !OpenAudio(audioCodec, error) || !MakeConverters(error)) return false;
    if ((err = avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE)) < 0) return Fail(err, error);

    AVDictionary* options = nullptr;
    if (std::strcmp(container, "mp4") == 0) av_dict_set(&options, "movflags", "+faststart", 0);
    err = avformat_write_header(out, &options);
    av_dict_free(&options);
    return err < 0 ? Fail(err, error) : true;
}

const char* VideoEncoder::ContainerFor(const std::string& path)
{
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return nullptr;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".mp4") return "mp4";
    if (ext == ".webm") return "webm";
    return nullptr;
}

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::Open(const std::string& path, const char* container, const Format& format, std::string& error)
{
    SilenceFfmpeg();
    if (impl_) return Fail("already open", error);
    const Codecs* codecs = CodecsFor(container);
    if (!codecs) return Fail("unknown container", error);
    if (format.width <= 0 || format.height <= 0 || format.width % 2 || format.height % 2 || format.fps <= 0
        || format.sampleRate <= 0 || format.channels < 1 || format.channels > kMaxSoundChannels)
        return Fail("unsupported picture or sound format", error);
    impl_ = std::make_unique<Impl>();
    impl_->format = format;
    if (impl_->Open(path, container, *codecs, error)) return true;
    impl_.reset();   // closes at once what was opened
    return false;
}

bool VideoEncoder::AddFrame(const uint8_t* rgbaBottomUp, std::string& error)
{
    if (!impl_ || impl_->finished) return Fail("not open", error);
    Impl& s = *impl_;
    const int err = av_frame_make_writable(s.picture);
    if (err < 0) return Fail(err, error);
    // Start at the last row and step back: the picture comes out top down.
    const int stride = 4 * s.format.width;
    const uint8_t* src[] = {rgbaBottomUp + static_cast<ptrdiff_t>(s.format.height - 1) * stride};
    const int srcStride[] = {-stride};
    sws_scale(s.scaler, src, srcStride, 0, s.format.height, s.picture->data, s.picture->linesize);
    s.picture->pts = s.nextPicture++;
    return s.Write(s.video, s.videoStream, s.picture, error);
}

bool VideoEncoder::AddSound(const float* interleaved, int frames, std::string& error)
{
    if (!impl_ || impl_->finished) return Fail("not open", error);
    Impl& s = *impl_;
    for (int done = 0; done < frames; done += kSoundChunk) {
        const int n = std::min(kSoundChunk, frames - done);
        int got = 0;
        if (!s.ConvertSound(interleaved + static_cast<ptrdiff_t>(done) * s.format.channels, n, got, error)
            || !s.EncodeSound(false, error))
            return false;
    }
    return true;
}

bool VideoEncoder::Finish(std::string& error)
{
    if (!impl_ || impl_->finished) return Fail("not open", error);
    Impl& s = *impl_;
    s.finished = true;
    // What the resampler still holds, a chunk's room at a time.
    for (int got = 1; got > 0;)
        if (!s.ConvertSound(nullptr, 0, got, error) || !s.EncodeSound(false, error)) return false;
    if (!s.EncodeSound(true, error) || !s.Write(s.audio, s.audioStream, nullptr, error)
        || !s.Write(s.video, s.videoStream, nullptr, error))
        return false;

    int err = av_write_trailer(s.out);
    if (err < 0) return Fail(err, error);
    // Buffered bytes that failed to reach the disk show only here.
    if (s.out->pb->error < 0) return Fail(s.out->pb->error, error);
    err = avio_closep(&s.out->pb);
    return err < 0 ? Fail(err, error) : true;
}

} // namespace korvane
