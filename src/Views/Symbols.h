#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

/// The views' icons: each symbol name the pages use ("gear", "mic.fill", ...) stands for one glyph
/// of the Material Icons font, which the program carries in its resources. QML draws them with
/// SymbolIcon; `Symbols.glyph(name)` is the text to draw in `Symbols.fontFamily`.
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    /// Loads the font on first use.
    explicit Symbols(QObject *parent = nullptr);

    /// The glyph of `name` as a one-character text; empty for a name the table lacks.
    Q_INVOKABLE QString glyph(const QString &name) const;

    /// The family of the loaded icon font ("Material Icons").
    static QString fontFamily();
    /// The code point of `name` in the icon font.
    static std::optional<char32_t> codePoint(const QString &name);
    /// Every name of the table.
    static QStringList names();
    /// The resource path of the icon font.
    static QString fontResource();
};
