#include "Features/MenuBar/MenuBarTexts.h"

#include <gtest/gtest.h>

TEST(MenuBarTexts, ModePanelSubtitleFollowsModeDownloadAndModel)
{
    const QVariant none;
    struct Case {
        const char *what;
        bool secureLocalMode;
        QVariant progress;
        QVariant status;
        bool installed;
        bool damaged;
        const char *expected;
    };
    const Case cases[] = {
        { "online, even while a download runs", false, 0.3, QStringLiteral("Download 30 %"), true, false,
            "Dictane nutzt gerade die OpenAI-Transkription." },
        { "download with its status", true, 0.3, QStringLiteral("Download 30 %"), false, false,
            "Download 30 %" },
        { "download without a status yet", true, 0.0, none, false, false, "Lokales Modell wird geladen." },
        { "a new installation of a damaged model", true, 0.5, QStringLiteral("Download 50 %"), false, true,
            "Download 50 %" },
        { "installed", true, none, QStringLiteral("Whisper Small ist installiert."), true, false,
            "Lokal mit Whisper Small." },
        { "missing", true, none, none, false, false, "Whisper Small ist noch nicht installiert." },
        { "damaged", true, none, none, false, true,
            "Die installierte Datei von Whisper Small ist beschädigt." },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MenuBarTexts::modePanelSubtitle(c.secureLocalMode, c.progress, c.status, c.installed,
                      c.damaged, QStringLiteral("Whisper Small")),
            QString::fromUtf8(c.expected))
            << c.what;
    }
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
