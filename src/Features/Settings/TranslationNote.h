#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

/// The note under the target-language picker of the translation options.
class TranslationNote : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TranslationNote(QObject *parent = nullptr);

    /// "Übersetzt automatisch nach <b>Deutsch</b>. Quellsprache erkennt Whisper selbst." for the
    /// raw value of a target language, the language's German name in bold (styled text); empty for
    /// an unknown value.
    Q_INVOKABLE static QString forTarget(const QString &targetLanguage);
};
