#pragma once

#include "Platform/AudioCapture.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

/// What a test sees of one fake capture, and what it makes the capture report.
struct FakeAudioCaptureState {
    QString filePath;
    bool recording = false;
    bool stopped = false;
    /// Recording time while recording; 0 once stopped, like a reset platform recorder.
    double time = 0;
    float power = -160;
    /// How often the power was read.
    int powerReads = 0;
    /// What stop() returns: what spoiled the recording, none for a complete file.
    std::optional<CaptureFailure> stopOutcome;
    /// The recorder's handler: a test calls it as the capture would on a failure while recording.
    AudioCapture::FailureHandler failureHandler;
};

/// Makes captures that record nothing: each writes a small file at its path, as a real one
/// creates its file, and serves the time and power the test sets on its state.
class FakeAudioCaptureFactory {
public:
    /// The factory to hand to the code under test; it refers to this object.
    AudioCaptureFactory factory();

    /// When not empty, creations throw `UserFacingError` with this text.
    QString failure;
    /// Every capture made, oldest first.
    std::vector<std::shared_ptr<FakeAudioCaptureState>> captures;

    FakeAudioCaptureState &last() const { return *captures.back(); }
};
