#pragma once

#include "Features/Workflows/DictationWorkflow.h"
#include "Features/Workflows/Model/Settings.h"

/// An angry spoken rant rephrased as a calm, firm message.
class DampfAblassenWorkflow final : public DictationWorkflow {
    Q_OBJECT

public:
    DampfAblassenWorkflow(DampfAblassenSettings settings, QStringList customTerms, QString language,
        LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
        std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent = nullptr);

    /// The settings taken when the workflow was made; later changes do not reach it.
    const DampfAblassenSettings &settings() const { return m_settings; }

private:
    const DampfAblassenSettings m_settings;
};
