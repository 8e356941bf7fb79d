/*
 * Turns the user's settings into ready rewrite steps, each pairing a German progress text with a
 * system prompt from LLMService and a fixed temperature.
 */
#include "Services/RewriteSteps.h"

#include "Services/LLMService.h"

RewriteStep textImprovementStep(const TextImprovementSettings &settings)
{
    return { QStringLiteral("Text wird verbessert ..."), LLMService::buildSystemPrompt(settings), 0.3 };
}

RewriteStep summaryStep(const SummarizeSettings &settings, const QStringList &customTerms)
{
    // The lower temperature, 0.2 against 0.3 for text improvement, makes the model's wording vary
    // less.
    return { QStringLiteral("Wird zusammengefasst ..."),
        LLMService::buildSummarySystemPrompt(settings, customTerms), 0.2 };
}

RewriteStep translationStep(const TranslateSettings &settings, const QStringList &customTerms)
{
    return { QStringLiteral("Wird übersetzt nach %1 ...").arg(germanLanguageName(settings.targetLanguage)),
        LLMService::buildTranslateSystemPrompt(settings, customTerms), 0.2 };
}

QString germanLanguageName(TranslateSettings::TargetLanguage language)
{
    using Language = TranslateSettings::TargetLanguage;
    // Without a default label, compilers can warn when a new language is added to the enumeration
    // but not here.
    switch (language) {
    case Language::english:
        return QStringLiteral("Englisch");
    case Language::german:
        return QStringLiteral("Deutsch");
    case Language::french:
        return QStringLiteral("Französisch");
    case Language::spanish:
        return QStringLiteral("Spanisch");
    case Language::italian:
        return QStringLiteral("Italienisch");
    }
    // Reached only by a value outside the cases above; the step text would then name no language.
    return {};
}

QString emptyRewriteMessage()
{
    return QStringLiteral("Das Sprachmodell hat keinen Text zurückgegeben.");
}
