#include "Services/LLMService.h"

#include <gtest/gtest.h>

namespace {

const QString builtInImprovement
    = QStringLiteral("Du bist ein Lektor und Schreibassistent. Verbessere den folgenden Text:\n- Korrigiere "
                     "Rechtschreibung und "
                     "Grammatik\n- Verbessere die Formulierung und den Lesefluss\n- Behalte die "
                     "urspruengliche Bedeutung bei\n- Gib NUR "
                     "den verbesserten Text zurueck, keine Erklaerungen");
const QString improvementTerms
    = QStringLiteral("\n\nWichtig: Diese Eigennamen und Fachbegriffe muessen exakt so geschrieben werden: ");

TextImprovementSettings improvement(const QString &ownPrompt, const QStringList &terms = {},
    const QString &context = {},
    TextImprovementSettings::TextTone tone = TextImprovementSettings::TextTone::neutral)
{
    TextImprovementSettings settings;
    settings.systemPrompt = ownPrompt;
    settings.customTerms = terms;
    settings.context = context;
    settings.tone = tone;
    return settings;
}

TEST(WorkflowPrompts, textImprovement)
{
    using Tone = TextImprovementSettings::TextTone;
    const QString neutral = QStringLiteral("\n- Verwende einen neutralen, klaren Ton");
    const std::pair<TextImprovementSettings, QString> cases[] = {
        { improvement({}), builtInImprovement + neutral },
        { improvement({}, {}, {}, Tone::formal),
            builtInImprovement + QStringLiteral("\n- Verwende einen formellen, professionellen Ton") },
        { improvement({}, {}, {}, Tone::casual),
            builtInImprovement + QStringLiteral("\n- Verwende einen lockeren, natuerlichen Ton") },
        // The terms come before the context, never after it.
        { improvement(
              {}, { QStringLiteral("Alpha"), QStringLiteral("Beta") }, QStringLiteral("Ein Brief ans Amt")),
            builtInImprovement + neutral + improvementTerms
                + QStringLiteral("Alpha, Beta\n\nKontext: Ein Brief ans Amt") },
        { improvement({}, {}, QStringLiteral(" Notiz ")),
            builtInImprovement + neutral + QStringLiteral("\n\nKontext:  Notiz ") },
        { improvement({}, { QString() }), builtInImprovement + neutral + improvementTerms },
        // An own prompt takes the place of everything but the terms.
        { improvement(QStringLiteral("Mach es kurz."), { QStringLiteral("Alpha"), QStringLiteral("Beta") },
              QStringLiteral("Kontext"), Tone::formal),
            QStringLiteral("Mach es kurz.") + improvementTerms + QStringLiteral("Alpha, Beta") },
        { improvement(QStringLiteral("  Kurz!\n")), QStringLiteral("  Kurz!\n") },
        // An own prompt of blanks only would be an empty instruction: the built-in one serves.
        { improvement(QStringLiteral("   ")), builtInImprovement + neutral },
        { improvement(QStringLiteral(" \n\t\u00a0"), { QStringLiteral("X") }),
            builtInImprovement + neutral + improvementTerms + QStringLiteral("X") },
    };
    for (const auto &[settings, expected] : cases)
        EXPECT_EQ(LLMService::buildSystemPrompt(settings), expected) << settings.systemPrompt.toStdString();
}

TEST(WorkflowPrompts, emojiDensityHasOneBlankOnEachSide)
{
    const QString opening
        = QStringLiteral("Du erhaeltst ein gesprochenes Transkript. Gib den Text moeglichst "
                         "originalgetreu zurueck, aber fuege passende Emojis ein. ");
    const QString closing
        = QStringLiteral(" Korrigiere offensichtliche Sprach- und Grammatikfehler. Behalte den Stil "
                         "und die Bedeutung bei. Gib NUR den Text mit Emojis zurueck, keine "
                         "Erklaerungen.");
    using Density = EmojiTextSettings::EmojiDensity;
    const std::pair<Density, QString> cases[] = {
        { Density::wenig, QStringLiteral("Setze nur vereinzelt Emojis ein, maximal 1-2 pro Absatz.") },
        { Density::mittel, QStringLiteral("Setze regelmaessig passende Emojis ein, etwa alle 1-2 Saetze.") },
        { Density::viel, QStringLiteral("Setze grosszuegig Emojis ein, gerne mehrere pro Satz.") },
    };
    for (const auto &[density, sentence] : cases)
        EXPECT_EQ(LLMService::buildEmojiSystemPrompt(density), opening + sentence + closing);
}

TEST(WorkflowPrompts, summary)
{
    SummarizeSettings settings;
    settings.length = SummarizeSettings::SummaryLength::medium;
    settings.style = SummarizeSettings::SummaryStyle::bullets;
    const QString mediumBullets = QStringLiteral("Du erhältst ein gesprochenes Transkript einer längeren "
                                                 "Sprachnotiz. Erstelle eine Zusammenfassung der "
                                                 "Kernaussagen in genau 3 Sätzen als TL;DR.\n\nRegeln:\n- "
                                                 "Erfasse Ziele, Entscheidungen, Aufgaben, Fakten und "
                                                 "offene Fragen.\n- Verwirf Füllwörter, Wiederholungen, "
                                                 "Selbstkorrekturen und Smalltalk.\n- Verändere keine "
                                                 "Zahlen, Namen, Daten oder Beträge.\n- Antworte als "
                                                 "Stichpunktliste. Jeder Punkt beginnt mit einem '- '. Pro "
                                                 "Punkt ein Kernaspekt.\n- Antworte auf Deutsch.\n- Gib NUR "
                                                 "die Zusammenfassung zurück, keine Einleitung, keine "
                                                 "Erklärung.");
    EXPECT_EQ(LLMService::buildSummarySystemPrompt(settings, {}), mediumBullets);
    EXPECT_EQ(LLMService::buildSummarySystemPrompt(settings, { QString() }),
        mediumBullets
            + QStringLiteral(
                "\n\nWichtig: Diese Eigennamen und Fachbegriffe müssen exakt so geschrieben werden: "));

    const std::pair<SummarizeSettings::SummaryLength, QString> lengths[] = {
        { SummarizeSettings::SummaryLength::kurz,
            QStringLiteral("Kernaussagen in 1-2 prägnanten Sätzen.\n\nRegeln:") },
        { SummarizeSettings::SummaryLength::lang,
            QStringLiteral("Kernaussagen in 5-7 Sätzen mit allen wichtigen Details.\n\nRegeln:") },
    };
    settings.style = SummarizeSettings::SummaryStyle::tldr;
    for (const auto &[length, phrase] : lengths) {
        settings.length = length;
        const QString prompt
            = LLMService::buildSummarySystemPrompt(settings, { QStringLiteral("A"), QStringLiteral("B") });
        EXPECT_TRUE(prompt.contains(phrase)) << prompt.toStdString();
        EXPECT_TRUE(prompt.contains(QStringLiteral(
            "Beträge.\n- Schreibe Fließtext. Keine Stichpunkte, keine Aufzählungen.\n- Antworte")));
        EXPECT_TRUE(prompt.endsWith(QStringLiteral("geschrieben werden: A, B")));
    }
}

TEST(WorkflowPrompts, translationNamesTheLanguageThreeTimes)
{
    const auto prompt = [](TranslateSettings::TargetLanguage language, const QStringList &terms) {
        TranslateSettings settings;
        settings.targetLanguage = language;
        return LLMService::buildTranslateSystemPrompt(settings, terms);
    };
    EXPECT_EQ(prompt(TranslateSettings::TargetLanguage::english, {}),
        QStringLiteral(
            "You receive a spoken transcript. Translate it naturally and idiomatically into "
            "English.\n\nRules:\n- "
            "Keep proper nouns, names, numbers, dates and amounts exactly as in the source.\n- Translate the "
            "meaning, not word-for-word. Use natural phrasing in English.\n- If the input is already in "
            "English, "
            "return it lightly polished (fix obvious speech artefacts).\n- Preserve tone and register "
            "(formal vs "
            "casual) when possible.\n- Return ONLY the translation. No quotes, no preamble, no "
            "explanation."));

    const std::pair<TranslateSettings::TargetLanguage, QString> languages[] = {
        { TranslateSettings::TargetLanguage::german, QStringLiteral("German") },
        { TranslateSettings::TargetLanguage::french, QStringLiteral("French") },
        { TranslateSettings::TargetLanguage::spanish, QStringLiteral("Spanish") },
        { TranslateSettings::TargetLanguage::italian, QStringLiteral("Italian") },
    };
    for (const auto &[language, name] : languages) {
        const QString text = prompt(language, { QStringLiteral("Dictane") });
        EXPECT_EQ(text.count(name), 3) << name.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("English")), 0);
        EXPECT_TRUE(text.endsWith(
            QStringLiteral("explanation.\n\nThese proper nouns and terms must appear exactly as written: "
                           "Dictane")));
    }
}

} // namespace
