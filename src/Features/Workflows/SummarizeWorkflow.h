#pragma once

#include "Features/Workflows/DictationWorkflow.h"
#include "Features/Workflows/Model/Settings.h"

/// Dictation summarised in the length and form of its settings.
class SummarizeWorkflow final : public DictationWorkflow {
    Q_OBJECT

public:
    SummarizeWorkflow(SummarizeSettings settings, QStringList customTerms, QString language,
        LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
        std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent = nullptr);

    /// The settings taken when the workflow was made; later changes do not reach it.
    const SummarizeSettings &settings() const { return m_settings; }

private:
    const SummarizeSettings m_settings;
};
