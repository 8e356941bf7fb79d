#include "Services/DesktopEntry.h"

#include "Core/PrivateFiles.h"
#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString group = QStringLiteral("[Desktop Entry]");

QString execLine(const QString &executable)
{
    return QStringLiteral("Exec=") + DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(executable));
}

/// The install folder's icon, beside bin/.
QString iconFor(const QString &executable)
{
    return QDir::cleanPath(QFileInfo(executable).path() + QStringLiteral("/../share/icons/")
        + AppSupportPaths::bundleIdentifier() + QStringLiteral(".svg"));
}

bool isGroupHeader(const QString &line)
{
    return line.startsWith(u'[');
}

} // namespace

QString DesktopEntry::fileName()
{
    return AppSupportPaths::bundleIdentifier() + QStringLiteral(".desktop");
}

QByteArray DesktopEntry::entryFor(const QString &executable, bool hidden)
{
    QStringList lines { group, QStringLiteral("Type=Application"), QStringLiteral("Name=Dictane"),
        QStringLiteral("Comment=Diktieren per Tastenkürzel"), execLine(executable),
        QStringLiteral("Icon=") + escapeValue(iconFor(executable)), QStringLiteral("Terminal=false"),
        QStringLiteral("Categories=Utility;"), QStringLiteral("StartupNotify=false") };
    if (hidden)
        lines << QStringLiteral("Hidden=true");
    return (lines.join(u'\n') + u'\n').toUtf8();
}

QString DesktopEntry::quoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

QString DesktopEntry::escapeValue(const QString &value)
{
    QString written;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            written += QStringLiteral("\\\\");
        else if (c == u'\n')
            written += QStringLiteral("\\n");
        else if (c == u'\t')
            written += QStringLiteral("\\t");
        else if (c == u'\r')
            written += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            written += QStringLiteral("\\s");
        else
            written += c;
    }
    return written;
}

QString DesktopEntry::unescapeValue(const QString &written)
{
    QString value;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written[i];
        if (c != u'\\' || i + 1 == written.size()) {
            value += c;
            continue;
        }
        const QChar next = written[++i];
        if (next == u's')
            value += u' ';
        else if (next == u'n')
            value += u'\n';
        else if (next == u't')
            value += u'\t';
        else if (next == u'r')
            value += u'\r';
        else if (next == u'\\')
            value += u'\\';
        else
            value += QString(c) + next;
    }
    return value;
}

QString DesktopEntry::execProgram(const QString &exec)
{
    qsizetype i = 0;
    while (i < exec.size() && (exec[i] == u' ' || exec[i] == u'\t'))
        ++i;
    QString program;
    if (i < exec.size() && exec[i] == u'"') {
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            const QChar c = exec[i];
            if (c == u'"') {
                closed = true;
                break;
            }
            if (c == u'\\' && i + 1 < exec.size()) {
                const QChar next = exec[i + 1];
                if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                    program += next;
                    ++i;
                    continue;
                }
            }
            program += c;
        }
        if (!closed)
            return {};
    } else {
        while (i < exec.size() && exec[i] != u' ' && exec[i] != u'\t')
            program += exec[i++];
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

std::optional<QMap<QString, QString>> DesktopEntry::read(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (isGroupHeader(trimmed)) {
            inGroup = trimmed == group;
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        if (!inGroup || trimmed.startsWith(u'#') || equals < 1)
            continue;
        const QString key = trimmed.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, unescapeValue(trimmed.mid(equals + 1).trimmed()));
    }
    return keys;
}

QByteArray DesktopEntry::withExecutable(const QByteArray &text, const QString &executable)
{
    QStringList lines = QString::fromUtf8(text).split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    bool inGroup = false;
    qsizetype groupEnd = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (isGroupHeader(trimmed)) {
            if (inGroup)
                break;
            inGroup = trimmed == group;
            if (inGroup)
                groupEnd = i + 1;
            continue;
        }
        if (!inGroup)
            continue;
        groupEnd = i + 1;
        const qsizetype equals = trimmed.indexOf(u'=');
        if (equals > 0 && trimmed.left(equals).trimmed() == QLatin1String("Exec")) {
            lines[i] = execLine(executable);
            return (lines.join(u'\n') + u'\n').toUtf8();
        }
    }
    if (groupEnd < 0) {
        lines.prepend(group);
        groupEnd = 1;
    }
    lines.insert(groupEnd, execLine(executable));
    return (lines.join(u'\n') + u'\n').toUtf8();
}

std::optional<QString> DesktopEntry::write(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Der Ordner „%1“ konnte nicht angelegt werden.").arg(folder);
    // Readable by the desktop's other programs, as desktop entries are.
    QString reason;
    if (!writeFileAtomically(path, bytes, 0644, &reason))
        return reason;
    return std::nullopt;
}
