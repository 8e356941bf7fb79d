#pragma once

#include "Features/Workflows/DictationWorkflow.h"

/// Plain dictation: the cleaned transcript is the result. Serves both `transcription` (remote, or
/// on the device in secure local mode) and `localTranscription` (always on the device).
class TranscriptionWorkflow final : public DictationWorkflow {
    Q_OBJECT

public:
    TranscriptionWorkflow(WorkflowType type, QStringList customTerms, QString language,
        TranscriptionBackend backend, QString localModelName, std::unique_ptr<AudioRecorder> recorder,
        ServiceCalls services, QObject *parent = nullptr);
};
