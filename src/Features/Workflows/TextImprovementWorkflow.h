#pragma once

#include "Features/Workflows/DictationWorkflow.h"
#include "Features/Workflows/Model/Settings.h"

/// Dictation rewritten as improved text, in the tone and with the terms of its settings.
class TextImprovementWorkflow final : public DictationWorkflow {
    Q_OBJECT

public:
    TextImprovementWorkflow(TextImprovementSettings settings, QString language, LLMBackend llmBackend,
        TranscriptionBackend transcriptionBackend, QString localModelName,
        std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent = nullptr);

    /// The settings taken when the workflow was made; later changes do not reach it.
    const TextImprovementSettings &settings() const { return m_settings; }

private:
    const TextImprovementSettings m_settings;
};
