/*
 * Turns a target language's raw value into the German note by way of the enum, so unrecognised
 * text never gets into the styled markup.
 */
#include "Features/Settings/TranslationNote.h"

#include "Features/Workflows/Model/Settings.h"
#include "Services/RewriteSteps.h"

TranslationNote::TranslationNote(QObject *parent)
    : QObject(parent)
{
}

QString TranslationNote::forTarget(const QString &targetLanguage)
{
    const auto language = enumFromRaw<TranslateSettings::TargetLanguage>(targetLanguage);
    if (!language)
        return {};
    return QStringLiteral("Übersetzt automatisch nach <b>%1</b>. Quellsprache erkennt Whisper selbst.")
        .arg(germanLanguageName(*language));
}
