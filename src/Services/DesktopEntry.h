#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

/// The program's desktop entry files (the freedesktop.org Desktop Entry format): the entry of the
/// desktop's application menu and the autostart file. Both start one executable, bin/dictane of an
/// install folder.
class DesktopEntry {
public:
    DesktopEntry() = delete;

    /// The file name of both entries: the application id and ".desktop".
    static QString fileName();

    /// The text of an entry that starts `executable`. `hidden` writes "Hidden=true", which keeps
    /// an autostart entry from starting anything.
    static QByteArray entryFor(const QString &executable, bool hidden = false);

    /// One argument of an Exec value: in double quotes, with `"`, `` ` ``, `$` and `\` escaped by a
    /// backslash and `%` doubled, as the Exec rules ask. Still to be escaped as a value.
    static QString quoteExecArgument(const QString &argument);
    /// A value as it is written after "Key=": backslash, line breaks, tabs and a leading blank
    /// escaped.
    static QString escapeValue(const QString &value);
    /// The value that `escapeValue` wrote.
    static QString unescapeValue(const QString &written);
    /// The program of an Exec value (its first argument, quotes and escapes undone); empty when
    /// there is none or its quotes are not closed.
    static QString execProgram(const QString &exec);

    /// The keys of the file's "Desktop Entry" group with their values unescaped; none when the file
    /// cannot be read (no file, a folder, no right to read it).
    static std::optional<QMap<QString, QString>> read(const QString &path);

    /// `text` with the Exec key of its "Desktop Entry" group set to start `executable`; every other
    /// line stays as it was.
    static QByteArray withExecutable(const QByteArray &text, const QString &executable);

    /// Writes `bytes` to `path` whole (neither a reader nor a full disk ever leaves half a file),
    /// mode 0644, creating the folder; returns why it failed, in German, or nothing on success.
    static std::optional<QString> write(const QString &path, const QByteArray &bytes);
};
