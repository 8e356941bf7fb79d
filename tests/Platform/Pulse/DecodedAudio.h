#pragma once

#include <QString>

#include <vector>

/// What a recording holds: its stream as stored, and its samples as the speech engine gets them.
struct DecodedAudio {
    QString codec; ///< FFmpeg's codec name, e.g. "aac"
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    double seconds() const { return sampleRate ? double(samples.size()) / sampleRate : 0; }
    /// Root mean square power in dB full scale over [from, to) seconds.
    double powerDecibels(double from, double to) const;
    /// The strongest frequency between 50 Hz and 4 kHz, to 5 Hz, over [from, to) seconds.
    double dominantFrequency(double from, double to) const;
};

/// Decodes `path`; fails the calling test (and returns an empty result) when it cannot.
DecodedAudio decodeAudioFile(const QString &path);
