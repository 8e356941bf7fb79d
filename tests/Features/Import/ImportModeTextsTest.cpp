#include "Features/Import/FileImportModeTexts.h"
#include "Services/FileImportController.h"
#include "Services/TranscriptionService.h"

#include <gtest/gtest.h>

TEST(ImportModeTexts, TheLineUnderThePickerFollowsTheSettings)
{
    struct Case {
        const char *mode;
        const char *length;
        const char *language;
        const char *expected;
    };
    const Case cases[] = {
        { "transcribeOnly", "lang", "italian", "Nur Whisper-Transkription, kein LLM-Schritt." },
        { "improve", "kurz", "german", "Erst transkribieren, dann mit Dictane+ in geschliffenen Text umwandeln." },
        { "summarize", "medium", "english", "Erst transkribieren, dann zu TL;DR-Zusammenfassung verdichten." },
        { "summarize", "kurz", "english", "Erst transkribieren, dann zu Kurz-Zusammenfassung verdichten." },
        { "summarize", "lang", "english", "Erst transkribieren, dann zu Lang-Zusammenfassung verdichten." },
        { "translate", "medium", "french", "Erst transkribieren, dann nach Französisch übersetzen." },
        { "translate", "medium", "spanish", "Erst transkribieren, dann nach Spanisch übersetzen." },
        // Values the settings file cannot hold count as the defaults; an unknown mode has no line.
        { "summarize", "", "", "Erst transkribieren, dann zu TL;DR-Zusammenfassung verdichten." },
        { "translate", "", "klingonisch", "Erst transkribieren, dann nach Englisch übersetzen." },
        { "Translate", "medium", "french", "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ImportModeTexts::explanation(QString::fromUtf8(c.mode), QString::fromUtf8(c.length),
                      QString::fromUtf8(c.language)),
            QString::fromUtf8(c.expected))
            << c.mode << " " << c.length << " " << c.language;
    }
}

TEST(ImportModeTexts, TheSegmentsInTheModesOrder)
{
    QStringList shown;
    for (const QVariant &mode : ImportModeTexts::modes())
        shown.append(mode.toMap().value("value").toString() + "=" + mode.toMap().value("label").toString());
    EXPECT_EQ(shown,
        (QStringList { "transcribeOnly=Text", "improve=Verbessern", "summarize=TL;DR", "translate=Übersetzen" }));
}

TEST(ImportModeTexts, TheDropZoneNamesEveryFormatTheImportTakesAsItsRefusalDoes)
{
    EXPECT_EQ(ImportModeTexts::dropZoneHint(),
        QStringLiteral(".m4a, .mp3, .wav, .aac, .flac, .ogg, .oga, .opus, .mp4, .mpeg, .mpga, .webm \u2014 "
                       "max.\u00a025\u00a0MB"));
    for (const QString &extension : TranscriptionService::supportedFileExtensions())
        EXPECT_TRUE(FileImportController::supportedFormatsText().contains(QLatin1Char('.') + extension))
            << qPrintable(extension);
}
