#pragma once

#include "Platform/AudioCapture.h"

#include <memory>

/// Records from a PulseAudio server (or PipeWire's pulse server) into an AAC .m4a file.
///
/// The record stream delivers fragments of about 50 ms to the client library's own thread, where
/// they are metered and encoded at once; stop() finishes the file on the calling thread. The
/// stream is opened corked when the capture is made, so a missing server or input shows at once,
/// and record() uncorks it.
class PulseAudioCapture final : public AudioCapture {
public:
    /// Where to record from. Empty names mean the desktop's sound server and its default input.
    struct Source {
        QString server; ///< a server address as libpulse takes it, e.g. "unix:/run/user/1000/pulse/native"
        QString device; ///< a source name
    };

    /// Opens the input and creates the file with mode 0600. Throws `UserFacingError`.
    PulseAudioCapture(const QString &filePath, const AudioRecordingFormat &format, const Source &source = {});
    ~PulseAudioCapture() override;

    /// A factory for `AudioRecorder` that records from `source`.
    static AudioCaptureFactory factory(Source source = {});

    void setFailureHandler(FailureHandler handler) override;
    bool record() override;
    std::optional<CaptureFailure> stop() override;
    double currentTime() const override;
    float averagePower() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
