#pragma once

#include "Features/Workflows/Model/Settings.h"

#include <QByteArray>

#include <optional>

/// The document of "settings.json": one JSON object with the seven settings groups, each under
/// the key of its field. Every group is optional; an absent one is left out when written.
struct SettingsContainer {
    std::optional<AppSettings> app;
    std::optional<TranscriptionSettings> transcription;
    std::optional<TextImprovementSettings> textImprovement;
    std::optional<DampfAblassenSettings> dampfAblassen;
    std::optional<EmojiTextSettings> emojiText;
    std::optional<SummarizeSettings> summarize;
    std::optional<TranslateSettings> translate;

    /// The compact JSON form, members in field order.
    QByteArray encode() const;

    struct Decoded;
    /// Reads each member on its own: a member that is missing, null or fails to read as its
    /// group gives no group, and the others are kept. Bytes that are not a JSON object give no
    /// group at all. Other members are ignored.
    static Decoded decode(const QByteArray &bytes);
};

struct SettingsContainer::Decoded {
    SettingsContainer container;
    /// Stored values were dropped: the bytes are not a JSON object or a group failed to read.
    /// An empty document, missing or null groups and unknown members drop nothing.
    bool droppedStoredValues = false;
};
