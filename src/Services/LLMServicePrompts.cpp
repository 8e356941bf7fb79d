// The instructions of the rewriting workflows. Every literal is sent exactly as written: the
// improvement and emoji texts spell umlauts with two letters, the summary texts with umlaut
// letters, and the translation instruction is English.

#include "Services/LLMService.h"
#include "Services/TextUtilities.h"

namespace {

// "Qt" and "Ollama" become "Qt, Ollama". The callers leave the whole clause out for an empty list.
QString joinedTerms(const QStringList &terms)
{
    return terms.join(QStringLiteral(", "));
}

// Brings its own leading line break, because the rule list it extends ends without one. A value
// outside the enumerators gives an empty text and leaves the list as it is.
QString toneLine(TextImprovementSettings::TextTone tone)
{
    // Without a default label the compiler can warn when a new tone has no case here.
    switch (tone) {
    case TextImprovementSettings::TextTone::formal:
        return QStringLiteral("\n- Verwende einen formellen, professionellen Ton");
    case TextImprovementSettings::TextTone::neutral:
        return QStringLiteral("\n- Verwende einen neutralen, klaren Ton");
    case TextImprovementSettings::TextTone::casual:
        return QStringLiteral("\n- Verwende einen lockeren, natuerlichen Ton");
    }
    return {};
}

// A whole sentence without outer spaces: the literals around it in buildEmojiSystemPrompt() supply
// them, and one added here would be doubled.
QString densitySentence(EmojiTextSettings::EmojiDensity density)
{
    switch (density) {
    case EmojiTextSettings::EmojiDensity::wenig:
        return QStringLiteral("Setze nur vereinzelt Emojis ein, maximal 1-2 pro Absatz.");
    case EmojiTextSettings::EmojiDensity::mittel:
        return QStringLiteral("Setze regelmaessig passende Emojis ein, etwa alle 1-2 Saetze.");
    case EmojiTextSettings::EmojiDensity::viel:
        return QStringLiteral("Setze grosszuegig Emojis ein, gerne mehrere pro Satz.");
    }
    return {};
}

// A fragment, not a sentence: it completes "Zusammenfassung der Kernaussagen ", and the full stop
// comes from the literal that follows it.
QString lengthPhrase(SummarizeSettings::SummaryLength length)
{
    switch (length) {
    case SummarizeSettings::SummaryLength::kurz:
        return QStringLiteral("in 1-2 prägnanten Sätzen");
    case SummarizeSettings::SummaryLength::medium:
        return QStringLiteral("in genau 3 Sätzen als TL;DR");
    case SummarizeSettings::SummaryLength::lang:
        return QStringLiteral("in 5-7 Sätzen mit allen wichtigen Details");
    }
    return {};
}

// Becomes one rule of the summary's list. The "- " before it and the line break after it belong to
// the caller, so the text must stay on one line.
QString styleSentence(SummarizeSettings::SummaryStyle style)
{
    switch (style) {
    case SummarizeSettings::SummaryStyle::tldr:
        return QStringLiteral("Schreibe Fließtext. Keine Stichpunkte, keine Aufzählungen.");
    case SummarizeSettings::SummaryStyle::bullets:
        return QStringLiteral(
            "Antworte als Stichpunktliste. Jeder Punkt beginnt mit einem '- '. Pro Punkt ein Kernaspekt.");
    }
    return {};
}

// English names, since they are put into an English sentence. An empty result would leave gaps
// such as "idiomatically into ." in the instruction.
QString englishName(TranslateSettings::TargetLanguage language)
{
    switch (language) {
    case TranslateSettings::TargetLanguage::english:
        return QStringLiteral("English");
    case TranslateSettings::TargetLanguage::german:
        return QStringLiteral("German");
    case TranslateSettings::TargetLanguage::french:
        return QStringLiteral("French");
    case TranslateSettings::TargetLanguage::spanish:
        return QStringLiteral("Spanish");
    case TranslateSettings::TargetLanguage::italian:
        return QStringLiteral("Italian");
    }
    return {};
}

} // namespace

QString LLMService::buildSystemPrompt(const TextImprovementSettings &settings)
{
    // Built before the branch because both prompts end up with it. It opens with a blank line,
    // which sets it apart from whatever stands before, and it is empty without terms, so appending
    // it then changes nothing. The user's own prompt is trimmed just for the test and sent with
    // its blanks.
    const QString termsClause = settings.customTerms.isEmpty()
        ? QString()
        : QStringLiteral(
              "\n\nWichtig: Diese Eigennamen und Fachbegriffe muessen exakt so geschrieben werden: ")
            + joinedTerms(settings.customTerms);

    // An own prompt of blanks only would send an empty instruction: the built-in one serves then.
    if (!trimmedWhitespaceAndNewlines(settings.systemPrompt).isEmpty())
        return settings.systemPrompt + termsClause;

    // The last rule ends without a line break, since the next piece starts with one.
    QString prompt
        = QStringLiteral("Du bist ein Lektor und Schreibassistent. Verbessere den folgenden Text:\n"
                         "- Korrigiere Rechtschreibung und Grammatik\n"
                         "- Verbessere die Formulierung und den Lesefluss\n"
                         "- Behalte die urspruengliche Bedeutung bei\n"
                         "- Gib NUR den verbesserten Text zurueck, keine Erklaerungen");
    // The tone has to come first: it is one more "- " rule, and after the terms clause it would
    // stand outside the list.
    prompt += toneLine(settings.tone);
    prompt += termsClause;
    // The heading is added together with the context, so an empty one does not leave a bare
    // "Kontext: " at the end.
    if (!settings.context.isEmpty())
        prompt += QStringLiteral("\n\nKontext: ") + settings.context;
    return prompt;
}

QString LLMService::buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity density)
{
    // The density sentence falls between the task and the rules: "... fuege passende Emojis ein. "
    // is followed by, say, "Setze nur vereinzelt Emojis ein, ..." and then " Korrigiere ...".
    // Custom terms play no part in this prompt.
    return QStringLiteral(
               "Du erhaeltst ein gesprochenes Transkript. Gib den Text moeglichst originalgetreu zurueck, "
               "aber fuege passende Emojis ein. ")
        + densitySentence(density)
        + QStringLiteral(
            " Korrigiere offensichtliche Sprach- und Grammatikfehler. Behalte den Stil und die Bedeutung "
            "bei. Gib NUR den Text mit Emojis zurueck, keine Erklaerungen.");
}

QString LLMService::buildSummarySystemPrompt(
    const SummarizeSettings &settings, const QStringList &customTerms)
{
    // Put together from pieces that make sense only in this order. With medium length the opening
    // reads "Zusammenfassung der Kernaussagen in genau 3 Sätzen als TL;DR.", and the rules follow
    // after a blank line.
    QString prompt
        = QStringLiteral("Du erhältst ein gesprochenes Transkript einer längeren Sprachnotiz. Erstelle eine "
                         "Zusammenfassung der Kernaussagen ");
    prompt += lengthPhrase(settings.length);
    // Ends with an open "- " that the style sentence fills; without that sentence an empty rule
    // would be left.
    prompt += QStringLiteral(".\n\nRegeln:\n"
                             "- Erfasse Ziele, Entscheidungen, Aufgaben, Fakten und offene Fragen.\n"
                             "- Verwirf Füllwörter, Wiederholungen, Selbstkorrekturen und Smalltalk.\n"
                             "- Verändere keine Zahlen, Namen, Daten oder Beträge.\n"
                             "- ");
    prompt += styleSentence(settings.style);
    // Starts with the line break that closes the style rule.
    prompt += QStringLiteral("\n- Antworte auf Deutsch.\n"
                             "- Gib NUR die Zusammenfassung zurück, keine Einleitung, keine Erklärung.");
    // Comes after the closed rule list and is left out with its heading when there are no terms.
    // The wording differs from the improvement prompt in its umlauts, so the two literals cannot
    // be shared without changing what is sent.
    if (!customTerms.isEmpty())
        prompt += QStringLiteral(
                      "\n\nWichtig: Diese Eigennamen und Fachbegriffe müssen exakt so geschrieben werden: ")
            + joinedTerms(customTerms);
    return prompt;
}

QString LLMService::buildTranslateSystemPrompt(
    const TranslateSettings &settings, const QStringList &customTerms)
{
    // Looked up once and inserted three times, so the task, the phrasing rule and the rule for
    // input already in that language always name the same one.
    const QString language = englishName(settings.targetLanguage);
    QString prompt
        = QStringLiteral("You receive a spoken transcript. Translate it naturally and idiomatically into ");
    prompt += language;
    prompt
        += QStringLiteral(".\n\nRules:\n"
                          "- Keep proper nouns, names, numbers, dates and amounts exactly as in the source.\n"
                          "- Translate the meaning, not word-for-word. Use natural phrasing in ");
    prompt += language;
    // Covers a transcript that needs no translation: with Spanish as the target, Spanish input is
    // to come back lightly polished.
    prompt += QStringLiteral(".\n- If the input is already in ");
    prompt += language;
    prompt += QStringLiteral(", return it lightly polished (fix obvious speech artefacts).\n"
                             "- Preserve tone and register (formal vs casual) when possible.\n"
                             "- Return ONLY the translation. No quotes, no preamble, no explanation.");
    // The clause is in English like the rest of this instruction, while the terms themselves are
    // inserted unchanged.
    if (!customTerms.isEmpty())
        prompt += QStringLiteral("\n\nThese proper nouns and terms must appear exactly as written: ")
            + joinedTerms(customTerms);
    return prompt;
}
