#pragma once

#include <QString>

#include <functional>
#include <memory>

/// What a recording is encoded as: AAC of high quality in an MPEG-4 audio file (.m4a).
struct AudioRecordingFormat {
    int sampleRate = 16000; ///< Hz
    int channelCount = 1;
};

/// Records the default audio input into one file, from record() until stop().
///
/// Made by an `AudioCaptureFactory` for one file; the file exists once the capture has been made.
/// Threading: every member is called on the thread that made the capture. Destroying a capture
/// that still records stops it first, so the file is always finished and closed.
class AudioCapture {
public:
    /// Told once how the recording ended: true when the file was finished, false when the sound
    /// server or the encoder failed. May be called on any thread, at the latest inside stop().
    using FinishHandler = std::function<void(bool successfully)>;

    virtual ~AudioCapture() = default;

    /// Set before record().
    virtual void setFinishHandler(FinishHandler handler) = 0;
    /// Starts taking audio. Returns whether the input accepted the start.
    virtual bool record() = 0;
    /// Ends the recording, finishes and closes the file. Further calls do nothing.
    virtual void stop() = 0;
    /// Seconds of audio written so far: samples taken / sample rate.
    virtual double currentTime() const = 0;
    /// Average power of channel 0 in dB full scale over the samples taken since the last call;
    /// -160 for digital silence. Without new samples, the last value again.
    virtual float averagePower() = 0;
};

/// Makes a capture for a new file at `filePath`. Throws `UserFacingError` with a German reason
/// when the input or the file cannot be opened; nothing is left behind then.
using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>(
    const QString &filePath, const AudioRecordingFormat &format)>;
