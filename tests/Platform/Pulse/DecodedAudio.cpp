#include "DecodedAudio.h"

#include <QFile>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

namespace {

struct Decoder {
    AVFormatContext *container = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&container);
    }
};

void takeFrames(Decoder &d, DecodedAudio &out)
{
    while (avcodec_receive_frame(d.codec, d.frame) >= 0) {
        // Decoders of AAC give planar floats.
        const auto *plane = reinterpret_cast<const float *>(d.frame->extended_data[0]);
        out.samples.insert(out.samples.end(), plane, plane + d.frame->nb_samples);
        av_frame_unref(d.frame);
    }
}

} // namespace

DecodedAudio decodeAudioFile(const QString &path)
{
    DecodedAudio out;
    Decoder d;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&d.container, name.constData(), nullptr, nullptr) < 0
        || avformat_find_stream_info(d.container, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return out;
    }
    const int index = av_find_best_stream(d.container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << "no audio stream in " << path.toStdString();
        return out;
    }
    const AVCodecParameters *parameters = d.container->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    d.codec = avcodec_alloc_context3(codec);
    if (!codec || avcodec_parameters_to_context(d.codec, parameters) < 0
        || avcodec_open2(d.codec, codec, nullptr) < 0) {
        ADD_FAILURE() << "no decoder for " << path.toStdString();
        return out;
    }
    out.codec = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
    out.sampleRate = parameters->sample_rate;
    out.channels = parameters->ch_layout.nb_channels;
    if (d.codec->sample_fmt != AV_SAMPLE_FMT_FLTP && d.codec->sample_fmt != AV_SAMPLE_FMT_FLT) {
        ADD_FAILURE() << "unexpected sample format " << av_get_sample_fmt_name(d.codec->sample_fmt);
        return out;
    }
    while (av_read_frame(d.container, d.packet) >= 0) {
        if (d.packet->stream_index == index && avcodec_send_packet(d.codec, d.packet) >= 0)
            takeFrames(d, out);
        av_packet_unref(d.packet);
    }
    avcodec_send_packet(d.codec, nullptr);
    takeFrames(d, out);
    return out;
}

double DecodedAudio::powerDecibels(double from, double to) const
{
    const auto begin = std::size_t(from * sampleRate),
               end = std::min(samples.size(), std::size_t(to * sampleRate));
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return end > begin && sum > 0 ? 10 * std::log10(sum / double(end - begin)) : -160;
}

double DecodedAudio::dominantFrequency(double from, double to) const
{
    const auto begin = std::size_t(from * sampleRate),
               end = std::min(samples.size(), std::size_t(to * sampleRate));
    double best = 0, bestPower = 0;
    // Goertzel's filter for each candidate: a dropout or an encoder artefact moves no peak.
    for (double frequency = 50; frequency <= 4000; frequency += 5) {
        const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
        double previous = 0, beforePrevious = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double current = samples[i] + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        const double power
            = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}
