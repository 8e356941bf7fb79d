#include "Features/MenuBar/MenuBarTexts.h"

#include "App/WorkflowOrchestrator.h"

#include <tuple>

#include <gtest/gtest.h>

TEST(MenuBarTexts, ModePanelSubtitleFollowsModeDownloadAndModel)
{
    const QVariant none;
    struct Case {
        const char *what;
        bool secureLocalMode;
        QVariant progress;
        bool installed;
        bool damaged;
        const char *expected;
    };
    // The percentage stands under the progress bar; the subtitle does not say it again.
    const Case cases[] = {
        { "online, even while a download runs", false, 0.3, true, false,
            "Dictane nutzt gerade die OpenAI-Transkription." },
        { "download under way", true, 0.42, false, false, "Whisper Small wird installiert …" },
        { "download just started", true, 0.0, false, false, "Whisper Small wird installiert …" },
        { "a new installation of a damaged model", true, 0.5, false, true, "Whisper Small wird installiert …" },
        { "installed", true, none, true, false, "Lokal mit Whisper Small." },
        { "missing", true, none, false, false, "Whisper Small ist noch nicht installiert." },
        { "damaged", true, none, false, true, "Die installierte Datei von Whisper Small ist beschädigt." },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MenuBarTexts::modePanelSubtitle(
                      c.secureLocalMode, c.progress, c.installed, c.damaged, QStringLiteral("Whisper Small")),
            QString::fromUtf8(c.expected))
            << c.what;
    }
}

TEST(MenuBarTexts, WhileTheModelIsInstalledTheRowsSaySoInsteadOfThatItIsMissing)
{
    const QString installing = QStringLiteral("Lokales Sprachmodell wird installiert …");
    const QString missing = WorkflowOrchestrator::localModelMissingText();
    const QString damaged = WorkflowOrchestrator::localModelDamagedText();
    const QString ollama = WorkflowOrchestrator::localLLMMissingText();
    const std::tuple<QString, bool, QString> cases[] = {
        { missing, true, installing },
        { damaged, true, installing },
        { missing, false, missing },
        { damaged, false, damaged },
        // Another reason stays what it is: the download does not cure it.
        { ollama, true, ollama },
        { QStringLiteral("Lokal: Whisper Small."), true, QStringLiteral("Lokal: Whisper Small.") },
        { QString(), true, QString() },
    };
    for (const auto &[reason, downloading, expected] : cases)
        EXPECT_EQ(MenuBarTexts::shownReason(reason, downloading), expected) << qPrintable(reason) << downloading;
}

TEST(MenuBarTexts, HotkeysHeldElsewhereAreNamedInTheCatalogsOrder)
{
    const std::pair<QStringList, const char *> cases[] = {
        { {}, "" },
        { { QStringLiteral("bogus") }, "" },
        { { QStringLiteral("transcription") }, "Strg+Alt+T ist von einem anderen Programm belegt." },
        { { QStringLiteral("localTranscription"), QStringLiteral("transcription") },
            "Strg+Alt+T und Strg+Alt+L sind von anderen Programmen belegt." },
        { { QStringLiteral("translate"), QStringLiteral("transcription"), QStringLiteral("summarize") },
            "Strg+Alt+T, Strg+Alt+S und Strg+Alt+U sind von anderen Programmen belegt." },
    };
    for (const auto &[types, expected] : cases)
        EXPECT_EQ(MenuBarTexts::unregisteredHotkeysLine(types), QString::fromUtf8(expected))
            << qPrintable(types.join(','));
}

TEST(MenuBarTexts, TheKeptRecordingsKeyHintSaysWhetherTheStoredKeyWasRefused)
{
    EXPECT_EQ(MenuBarTexts::keptRecordingKeyHint(true),
        QStringLiteral("Der gespeicherte API Key wurde abgelehnt. Sobald ein gültiger API Key gespeichert ist, "
                       "kannst du die Aufnahme nochmal senden."));
    EXPECT_EQ(MenuBarTexts::keptRecordingKeyHint(false),
        QStringLiteral("Sobald ein API Key gespeichert ist, kannst du die Aufnahme nochmal senden."));
}

TEST(MenuBarTexts, TheLineAboveTheRowsNamesTheMissingKeyOnlyWhereNothingElseDoes)
{
    const QString line = QStringLiteral("Für diese Workflows fehlt der OpenAI API Key.");
    struct Case {
        const char *what;
        bool secureLocalMode;
        bool keyStored;
        const char *keyStoreProblem;
        QString expected;
    };
    const Case cases[] = {
        { "online without a key", false, false, "", line },
        { "online with a key", false, true, "", {} },
        { "the key store keeps it back: its banner says so", false, false, "Schlüsselbund gesperrt", {} },
        { "secure local mode needs no key", true, false, "", {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarTexts::missingKeyLine(c.secureLocalMode, c.keyStored, QString::fromUtf8(c.keyStoreProblem)),
            c.expected)
            << c.what;
}
