#pragma once

#include "Features/Workflows/DictationWorkflow.h"
#include "Features/Workflows/Model/Settings.h"

/// Dictation with fitting emojis added.
class EmojiTextWorkflow final : public DictationWorkflow {
    Q_OBJECT

public:
    EmojiTextWorkflow(EmojiTextSettings settings, QStringList customTerms, QString language,
        LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
        std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent = nullptr);

    /// The settings taken when the workflow was made; later changes do not reach it.
    const EmojiTextSettings &settings() const { return m_settings; }

private:
    const EmojiTextSettings m_settings;
};
