#pragma once

#include <QObject>
#include <QString>

namespace FileImportPhases {
Q_NAMESPACE

/// The cases of an import phase; the namespace gives them a meta-object for the views.
enum class Kind { loading, done, error, idle };
Q_ENUM_NS(Kind)

} // namespace FileImportPhases

/// Where the file import stands. Loading, done and error carry a text: the step shown to the
/// user, the result, or the message.
class FileImportPhase {
public:
    using Kind = FileImportPhases::Kind;

    FileImportPhase() = default;
    static FileImportPhase loading(QString step) { return { Kind::loading, std::move(step) }; }
    static FileImportPhase done(QString result) { return { Kind::done, std::move(result) }; }
    static FileImportPhase error(QString message) { return { Kind::error, std::move(message) }; }
    static FileImportPhase idle() { return {}; }

    Kind kind() const { return m_kind; }
    /// The step, result or message; empty for idle.
    const QString &text() const { return m_text; }

    friend bool operator==(const FileImportPhase &a, const FileImportPhase &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    FileImportPhase(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    { }

    Kind m_kind = Kind::idle;
    QString m_text;
};
