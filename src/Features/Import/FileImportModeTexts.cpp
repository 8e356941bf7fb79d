#include "Features/Import/FileImportModeTexts.h"

#include "Services/FileImportController.h"
#include "Services/RewriteSteps.h"

#include <QVariantMap>

namespace {

/// The word of the summary length, as the length picker of the settings shows it.
QString lengthWord(SummarizeSettings::SummaryLength length)
{
    using Length = SummarizeSettings::SummaryLength;
    switch (length) {
    case Length::kurz:
        return QStringLiteral("Kurz");
    case Length::medium:
        return QStringLiteral("TL;DR");
    case Length::lang:
        return QStringLiteral("Lang");
    }
    return {};
}

} // namespace

QString fileImportModeLabel(FileImportMode mode)
{
    switch (mode) {
    case FileImportMode::transcribeOnly:
        return QStringLiteral("Text");
    case FileImportMode::improve:
        return QStringLiteral("Verbessern");
    case FileImportMode::summarize:
        return QStringLiteral("TL;DR");
    case FileImportMode::translate:
        return QStringLiteral("Übersetzen");
    }
    return {};
}

QString fileImportModeExplanation(
    FileImportMode mode, SummarizeSettings::SummaryLength length, TranslateSettings::TargetLanguage language)
{
    switch (mode) {
    case FileImportMode::transcribeOnly:
        return QStringLiteral("Nur Whisper-Transkription, kein LLM-Schritt.");
    case FileImportMode::improve:
        return QStringLiteral("Erst transkribieren, dann mit Dictane+ in geschliffenen Text umwandeln.");
    case FileImportMode::summarize:
        return QStringLiteral("Erst transkribieren, dann zu %1-Zusammenfassung verdichten.").arg(lengthWord(length));
    case FileImportMode::translate:
        return QStringLiteral("Erst transkribieren, dann nach %1 übersetzen.").arg(germanLanguageName(language));
    }
    return {};
}

ImportModeTexts::ImportModeTexts(QObject *parent)
    : QObject(parent)
{ }

QString ImportModeTexts::dropZoneHint()
{
    // A quantity stays on one line: no break inside "max. 25 MB".
    return FileImportController::supportedFormatsText() + QStringLiteral(" \u2014 max.\u00a025\u00a0MB");
}

QVariantList ImportModeTexts::modes()
{
    QVariantList list;
    for (FileImportMode mode : allFileImportModes()) {
        list.append(QVariantMap {
            { QStringLiteral("value"), rawValue(mode) },
            { QStringLiteral("label"), fileImportModeLabel(mode) },
        });
    }
    return list;
}

QString ImportModeTexts::explanation(
    const QString &mode, const QString &summaryLength, const QString &targetLanguage)
{
    const auto importMode = fileImportModeFromRaw(mode);
    if (!importMode)
        return {};
    return fileImportModeExplanation(*importMode,
        enumFromRaw<SummarizeSettings::SummaryLength>(summaryLength).value_or(SummarizeSettings {}.length),
        enumFromRaw<TranslateSettings::TargetLanguage>(targetLanguage).value_or(TranslateSettings {}.targetLanguage));
}
