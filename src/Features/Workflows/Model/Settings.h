#pragma once

#include "Features/Workflows/Model/WorkflowType.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <stdexcept>

// The app-wide settings record and the six per-workflow records: plain values with JSON coding
// whose keys equal the field names. Writing always emits every field. Reading AppSettings is
// lenient per key (a missing or null key takes its default); the per-workflow records are strict
// (every key required). A record that fails to read throws SettingsDecodeError as a whole.

class SettingsDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Json = nlohmann::ordered_json;

struct AppSettings {
    HotkeyMode hotkeyMode = HotkeyMode::hold;
    bool hasSeenOnboarding = false;
    bool secureLocalModeEnabled = false;
    QString selectedLocalTranscriptionModelName = QStringLiteral("openai_whisper-small_216MB");
    bool hasAutoSelectedFastLocalModel = false;
    bool localLLMEnabled = false;
    QString localLLMModel;
    bool autoUpdateEnabled = true;

    Json toJson() const;
    static AppSettings fromJson(const Json &json);
};

struct TranscriptionSettings {
    QString language = QStringLiteral("de");

    Json toJson() const;
    static TranscriptionSettings fromJson(const Json &json);
};

struct TextImprovementSettings {
    enum class TextTone { formal, neutral, casual };

    QString systemPrompt;
    /// The program's one list of custom terms, handed to every workflow and to the file import.
    QStringList customTerms;
    QString context;
    TextTone tone = TextTone::neutral;
    QString customName;

    Json toJson() const;
    static TextImprovementSettings fromJson(const Json &json);
};

struct DampfAblassenSettings {
    /// The built-in calming prompt. A function, not a global: settings made while other globals
    /// are initialised must not copy it before it exists.
    static QString defaultSystemPrompt();

    QString systemPrompt = defaultSystemPrompt();
    QString customName;

    Json toJson() const;
    static DampfAblassenSettings fromJson(const Json &json);
};

struct EmojiTextSettings {
    enum class EmojiDensity { wenig, mittel, viel };

    EmojiDensity emojiDensity = EmojiDensity::mittel;
    QString customName;

    Json toJson() const;
    static EmojiTextSettings fromJson(const Json &json);
};

struct SummarizeSettings {
    enum class SummaryLength { kurz, medium, lang };
    enum class SummaryStyle { tldr, bullets };

    SummaryLength length = SummaryLength::medium;
    SummaryStyle style = SummaryStyle::tldr;
    QString customName;

    Json toJson() const;
    static SummarizeSettings fromJson(const Json &json);
};

struct TranslateSettings {
    enum class TargetLanguage { english, german, french, spanish, italian };

    TargetLanguage targetLanguage = TargetLanguage::english;
    QString customName;

    Json toJson() const;
    static TranslateSettings fromJson(const Json &json);
};

// Raw values of the nested enumerations (equal to their case names) and their case lists.
QString rawValue(TextImprovementSettings::TextTone tone);
QString rawValue(EmojiTextSettings::EmojiDensity density);
QString rawValue(SummarizeSettings::SummaryLength length);
QString rawValue(SummarizeSettings::SummaryStyle style);
QString rawValue(TranslateSettings::TargetLanguage language);

template <typename Enum>
std::span<const Enum> allCases();
template <> std::span<const TextImprovementSettings::TextTone> allCases();
template <> std::span<const EmojiTextSettings::EmojiDensity> allCases();
template <> std::span<const SummarizeSettings::SummaryLength> allCases();
template <> std::span<const SummarizeSettings::SummaryStyle> allCases();
template <> std::span<const TranslateSettings::TargetLanguage> allCases();

/// Exact, case-sensitive raw value; none for any other text.
template <typename Enum>
std::optional<Enum> enumFromRaw(const QString &raw)
{
    for (Enum value : allCases<Enum>()) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}
