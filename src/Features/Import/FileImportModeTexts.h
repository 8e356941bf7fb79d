#pragma once

#include "Features/Workflows/Model/Settings.h"
#include "Services/FileImportMode.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration/qqmlintegration.h>

/// The segment label of a mode: "Text", "Verbessern", "TL;DR", "Übersetzen".
QString fileImportModeLabel(FileImportMode mode);
/// The line under the mode picker; the summary and translation lines name the current summary
/// length and target language.
QString fileImportModeExplanation(FileImportMode mode, SummarizeSettings::SummaryLength length,
    TranslateSettings::TargetLanguage language);

/// The import modes as the page's picker shows them: `ImportModeTexts.modes` lists
/// `{ value, label }` in the modes' order, `ImportModeTexts.explanation(...)` gives the line
/// under the picker from the raw values of the mode and of the two settings.
class ImportModeTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)
    /// The drop zone's line: the formats an import takes, as its refusal lists them, and the size
    /// limit.
    Q_PROPERTY(QString dropZoneHint READ dropZoneHint CONSTANT)

public:
    explicit ImportModeTexts(QObject *parent = nullptr);

    static QVariantList modes();
    static QString dropZoneHint();
    /// Empty for a raw value that names no mode; unknown settings values count as their
    /// defaults.
    Q_INVOKABLE static QString explanation(
        const QString &mode, const QString &summaryLength, const QString &targetLanguage);
};
