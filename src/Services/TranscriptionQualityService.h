#pragma once

#include <QString>

/// Tidies texts from a speech recogniser or a language model, and tells recogniser artifacts of
/// very short recordings from real speech. Pure functions, callable from any thread.
class TranscriptionQualityService {
public:
    TranscriptionQualityService() = delete;

    /// Removes dagger signs, turns runs of quotation marks into one blank, collapses runs of
    /// blanks, and strips quotation marks, bullets, decoration and white space at both ends.
    static QString cleanedTranscript(const QString &text);

    /// Whether the transcript of a recording of `recordingDuration` seconds is to be rejected:
    /// empty, without any letter, or too long for so short a recording.
    static bool isLikelyArtifact(const QString &text, double recordingDuration);

    /// User-perceived characters (extended grapheme clusters).
    static int characterCount(const QString &text);
};
