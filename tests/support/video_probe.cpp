/*
 * Reads a written video back through libavformat and libavcodec for tests. ProbeVideo fills a
 * VideoFacts with the container, the stream parameters, the count of decoded frames, the length of
 * the decoded sound and its per-channel RMS, and for an mp4 whether moov comes before mdat.
 * ForEachPicture decodes the video frames and converts each one to packed RGB24 for a callback.
 * Both build a Reader and call Open and then DecodeAll, which feeds each demuxed packet to its
 * stream's decoder, drains the decoders at the end and hands each frame to a per-stream callback.
 * Errors travel as strings, empty meaning success, and the first non-empty one ends the read;
 * Reader's destructor frees what was opened on every way out.
 */
#include "support/video_probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvane::test {
namespace {

// Turns a negative libav error code into the text av_strerror gives for it, the form in which
// every step here reports a failure.
std::string Reason(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// Owns what one read of the file opens.
struct Reader {
    AVFormatContext* in = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    // These stay -1 until OpenDecoder finds a stream; DecodeAll matches each packet's stream_index
    // against them.
    int videoIndex = -1, audioIndex = -1;
    // One packet and one frame per Reader, reused for every read; each is unreferenced after use
    // so the same object can be filled again.
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    // Runs on every exit from ProbeVideo and ForEachPicture, the early error returns included.
    ~Reader()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&in);
    }

    // A file without a stream of `type` is not an error: index stays negative, codec stays null
    // and the empty string comes back, so callers test the codec pointer for presence.
    std::string OpenDecoder(AVMediaType type, int& index, AVCodecContext*& codec)
    {
        index = av_find_best_stream(in, type, -1, -1, nullptr, 0);
        if (index < 0) return {};
        const AVCodecParameters* par = in->streams[index]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (!decoder) return "no decoder for " + std::string(avcodec_get_name(par->codec_id));
        codec = avcodec_alloc_context3(decoder);
        // The stream's parameters are copied into the context before it is opened, so the decoder
        // starts configured as the container describes.
        int err = avcodec_parameters_to_context(codec, par);
        if (err >= 0) err = avcodec_open2(codec, decoder, nullptr);
        return err < 0 ? Reason(err) : std::string();
    }

    std::string Open(const std::string& path, bool withAudio)
    {
        // Silences libav's own logging for the whole process; failures surface only through the
        // returned strings.
        av_log_set_level(AV_LOG_QUIET);
        int err = avformat_open_input(&in, path.c_str(), nullptr, nullptr);
        // Probing the streams fills in codec parameters, such as the frame rate and channel
        // layout, before the decoders are chosen.
        if (err >= 0) err = avformat_find_stream_info(in, nullptr);
        if (err < 0) return Reason(err);
        std::string error = OpenDecoder(AVMEDIA_TYPE_VIDEO, videoIndex, video);
        // Audio is looked for only when asked, and only after the video decoder opened without
        // error.
        if (error.empty() && withAudio) error = OpenDecoder(AVMEDIA_TYPE_AUDIO, audioIndex, audio);
        return error;
    }

    // Hands every decoded frame of `codec` to `each`; `packet` nullptr drains.
    template <class Each>
    std::string Decode(AVCodecContext* codec, const AVPacket* p, Each&& each)
    {
        // A null packet puts the decoder into draining, so it gives up every frame it still holds
        // and then reports AVERROR_EOF.
        int err = avcodec_send_packet(codec, p);
        if (err < 0) return Reason(err);
        // One packet can yield zero, one or several frames; EAGAIN (needs more input) and EOF
        // (drained) both end the loop as success.
        while ((err = avcodec_receive_frame(codec, frame)) >= 0) {
            each(frame);
            // The same AVFrame is refilled by the next receive, so `each` must not keep the
            // pointer past its call.
            av_frame_unref(frame);
        }
        return err == AVERROR(EAGAIN) || err == AVERROR_EOF ? std::string() : Reason(err);
    }

    template <class OnVideo, class OnAudio>
    std::string DecodeAll(OnVideo&& onVideo, OnAudio&& onAudio)
    {
        std::string error;
        // Reads until end of file or the first error; packets of other streams, or of audio when
        // no audio decoder is open, are dropped.
        while (error.empty() && av_read_frame(in, packet) >= 0) {
            if (packet->stream_index == videoIndex) error = Decode(video, packet, onVideo);
            else if (audio && packet->stream_index == audioIndex) error = Decode(audio, packet, onAudio);
            av_packet_unref(packet);
        }
        // After the last packet each open decoder is drained, so frames it held back for
        // reordering or delay are still delivered.
        if (error.empty() && video) error = Decode(video, nullptr, onVideo);
        if (error.empty() && audio) error = Decode(audio, nullptr, onAudio);
        return error;
    }
};

// The top-level boxes of an .mp4, in order: does moov come before mdat?
bool MoovBeforeMdat(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char head[16];
    // Each top-level box starts with a 32-bit big-endian size and a four-character type; the loop
    // reads that header, stops at the first moov or mdat, and otherwise skips the box's body.
    while (file.read(reinterpret_cast<char*>(head), 8)) {
        // Example: bytes 00 00 00 20 give size 32, so the seek below skips 32 - 8 = 24 bytes.
        uint64_t size = (uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        const std::string type(reinterpret_cast<char*>(head) + 4, 4);
        if (type == "moov") return true;
        if (type == "mdat") return false;
        uint64_t headSize = 8;
        // With a 64-bit size the header is 16 bytes, and that is what gets subtracted before the
        // skip.
        if (size == 1) {   // a 64-bit size follows
            if (!file.read(reinterpret_cast<char*>(head + 8), 8)) return false;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
            headSize = 16;
        }
        // A size below its own header cannot be skipped; 0 means the box runs to the end of the
        // file, so neither moov nor mdat can follow it.
        if (size < headSize) return false;   // 0: up to the end, and no moov met
        file.seekg(static_cast<std::streamoff>(size - headSize), std::ios::cur);
    }
    // A short read or the end of the file without meeting either box counts as not at the front.
    return false;
}

} // namespace

// Stream facts come from the container's codec parameters; frames, audioSeconds and channelRms
// come from decoding the whole file.
VideoFacts ProbeVideo(const std::string& path)
{
    VideoFacts facts;
    Reader r;
    facts.error = r.Open(path, true);
    if (!facts.error.empty()) return facts;
    facts.container = r.in->iformat->name;
    if (r.video) {
        const AVStream* st = r.in->streams[r.videoIndex];
        facts.videoCodec = avcodec_get_name(st->codecpar->codec_id);
        // For a video stream, codecpar->format holds a pixel format; av_get_pix_fmt_name gives
        // null for an unknown one, which is stored as empty.
        const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(st->codecpar->format));
        facts.pixelFormat = pix ? pix : "";
        facts.width = st->codecpar->width;
        facts.height = st->codecpar->height;
        // A rational turned into a double, e.g. 30000/1001 gives about 29.97.
        facts.fps = av_q2d(st->avg_frame_rate);
    }
    if (r.audio) {
        const AVCodecParameters* par = r.in->streams[r.audioIndex]->codecpar;
        facts.audioCodec = avcodec_get_name(par->codec_id);
        facts.audioRate = par->sample_rate;
        facts.audioChannels = par->ch_layout.nb_channels;
        char layout[128] = {};
        av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
        facts.audioLayout = layout;
    }
    // One sum of squares per declared channel; with no audio stream the count is 0 and the vector
    // is empty.
    std::vector<double> squares(static_cast<size_t>(std::max(facts.audioChannels, 0)));
    int64_t summed = 0;
    // The decoder drops the priming the container marks (edit list, pre-skip)
    // and a discard at the end (webm); an .mp4 says where its sound ends only
    // by its last packet's duration, which libavcodec does not apply.
    int64_t samples = 0;
    // Adds each frame's samples, capped by its packet duration in samples: with a time base of
    // 1/48000, a packet lasting 960 rescales to 960, so a 1024-sample frame adds 960; a frame with
    // no duration adds all its samples.
    const auto sound = [&](const AVFrame* f) {
        const AVRational tb = r.in->streams[r.audioIndex]->time_base;
        const int64_t lasts = av_rescale_q(f->pkt_duration, tb, AVRational{1, f->sample_rate});
        samples += f->pkt_duration > 0 ? std::min<int64_t>(f->nb_samples, lasts) : f->nb_samples;
        // Only planar float frames with the declared channel count are squared; other frames still
        // count toward audioSeconds but not toward summed.
        if (f->format != AV_SAMPLE_FMT_FLTP || f->ch_layout.nb_channels != static_cast<int>(squares.size())) return;
        for (size_t c = 0; c < squares.size(); ++c) {
            const auto* v = reinterpret_cast<const float*>(f->extended_data[c]);
            for (int i = 0; i < f->nb_samples; ++i) squares[c] += double(v[i]) * v[i];
        }
        // This counts samples per channel, only over the frames that were squared, and it is the
        // divisor for the RMS.
        summed += f->nb_samples;
    };
    facts.error = r.DecodeAll([&](const AVFrame*) { ++facts.frames; }, sound);
    // For example, 44100 samples at 44100 Hz give 1.0 second.
    if (facts.audioRate > 0) facts.audioSeconds = double(samples) / facts.audioRate;
    // The square root of the mean square per channel; a full-scale sine gives about 0.707.
    if (summed > 0)
        for (double sq : squares) facts.channelRms.push_back(std::sqrt(sq / double(summed)));
    // The mp4 demuxer's name is a comma-separated list that contains mp4; only then is the file
    // opened a second time to read its raw boxes.
    if (std::strstr(facts.container.c_str(), "mp4")) facts.indexAtFront = MoovBeforeMdat(path);
    return facts;
}

// Opens the video stream only; a file without one fails with its own message rather than
// succeeding with no pictures.
bool ForEachPicture(const std::string& path,
                    const std::function<void(int64_t k, const uint8_t* rgb, int width, int height)>& each,
                    std::string& error)
{
    Reader r;
    error = r.Open(path, false);
    if (error.empty() && !r.video) error = "no video stream";
    if (!error.empty()) return false;

    SwsContext* toRgb = nullptr;
    std::vector<uint8_t> rgb;
    int64_t k = 0;
    error = r.DecodeAll(
        [&](const AVFrame* f) {
            // The cached context is reused while the frame's size and format stay the same and
            // replaced when they change; output size equals input size and only the pixel format
            // changes.
            toRgb = sws_getCachedContext(toRgb, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                         f->width, f->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
            // The source matrix follows the frame's BT.709 tag, otherwise BT.601, and the JPEG
            // range tag makes the source full range; the output is full-range RGB with neutral
            // brightness, and contrast and saturation of 1.0 in 16.16 fixed point.
            const int cs = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
            sws_setColorspaceDetails(toRgb, sws_getCoefficients(cs), f->color_range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
            // Resized to 3 bytes a pixel with no row padding, e.g. 640 x 480 takes 921600 bytes,
            // matching a stride of exactly 3 x width.
            rgb.resize(size_t(3) * f->width * f->height);
            uint8_t* dst[] = {rgb.data()};
            const int dstStride[] = {3 * f->width};
            sws_scale(toRgb, f->data, f->linesize, 0, f->height, dst, dstStride);
            // k counts pictures from 0 in decoder output order; the buffer is overwritten by the
            // next frame, so the pointer holds only during the call.
            each(k++, rgb.data(), f->width, f->height);
        },
        [](const AVFrame*) {});
    // Freed only after DecodeAll returns, since every frame reused the same cached context.
    sws_freeContext(toRgb);
    return error.empty();
}

} // namespace korvane::test
