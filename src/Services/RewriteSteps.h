#pragma once

#include "Features/Workflows/Model/Settings.h"

#include <QString>
#include <QStringList>

/// One rewrite by a language model as the user sees it and as the model gets it: the step text
/// shown while it runs, the system prompt and the temperature. The dictation workflows and the
/// file import share the three below.
struct RewriteStep {
    QString stepText;
    QString systemPrompt;
    double temperature = 0.3;
};

RewriteStep textImprovementStep(const TextImprovementSettings &settings);
RewriteStep summaryStep(const SummarizeSettings &settings, const QStringList &customTerms);
RewriteStep translationStep(const TranslateSettings &settings, const QStringList &customTerms);

/// "Englisch", "Deutsch", ...: the target language as the step text names it.
QString germanLanguageName(TranslateSettings::TargetLanguage language);

/// Shown when a language model's answer is empty once cleaned: publishing it would empty the
/// user's clipboard and look like success.
QString emptyRewriteMessage();
