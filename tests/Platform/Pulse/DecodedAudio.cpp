#include "DecodedAudio.h"

#include "Platform/Media/AudioFileDecoder.h"

#include <QFile>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

DecodedAudio decodeAudioFile(const QString &path)
{
    DecodedAudio out;
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext *container = nullptr;
    if (avformat_open_input(&container, name.constData(), nullptr, nullptr) < 0
        || avformat_find_stream_info(container, nullptr) < 0) {
        avformat_close_input(&container);
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return out;
    }
    const int index = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters *stream = container->streams[index]->codecpar;
        out.codec = QString::fromUtf8(avcodec_get_name(stream->codec_id));
        out.sampleRate = stream->sample_rate;
        out.channels = stream->ch_layout.nb_channels;
    }
    avformat_close_input(&container);
    if (index < 0) {
        ADD_FAILURE() << "no audio stream in " << path.toStdString();
        return out;
    }
    try {
        const DecodedSamples samples = decodeAudioFileTo16kMono(name.toStdString());
        out.samples.assign(samples.begin(), samples.end());
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
    }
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
