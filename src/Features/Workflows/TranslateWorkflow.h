#pragma once

#include "Features/Workflows/DictationWorkflow.h"
#include "Features/Workflows/Model/Settings.h"

/// Dictation translated into the target language of its settings. The speaker may use any
/// language: OpenAI detects it, and the on-device engine is asked for German.
class TranslateWorkflow final : public DictationWorkflow {
    Q_OBJECT

public:
    TranslateWorkflow(TranslateSettings settings, QStringList customTerms, LLMBackend llmBackend,
        TranscriptionBackend transcriptionBackend, QString localModelName,
        std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent = nullptr);

    /// The settings taken when the workflow was made; later changes do not reach it.
    const TranslateSettings &settings() const { return m_settings; }

private:
    const TranslateSettings m_settings;
};
