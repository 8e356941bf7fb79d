#pragma once

#include "Core/Task.h"
#include "Features/Workflows/Model/Settings.h"
#include "Services/FileImportMode.h"
#include "Services/FileImportPhase.h"
#include "Services/ServiceCalls.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

/// Transcribes an audio file that the user imports, optionally followed by one rewrite, always
/// through OpenAI. Validates the file first (readable, at most 25 MiB, an extension the
/// transcription service accepts), shows its progress in `phase` and hands the result to
/// `onOutput`.
///
/// Lives on the main thread; the uploads run on a worker thread. Every start and every reset
/// raises a generation counter, and a run publishes nothing once the counter has moved on: only
/// the latest run can change the phase or reach `onOutput`.
class FileImportController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int phaseKind READ phaseKind NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(QString selectedFileName READ selectedFileNameText NOTIFY selectedFileNameChanged)
    Q_PROPERTY(
        QString selectedFileSizeText READ selectedFileSizeTextOrEmpty NOTIFY selectedFileSizeTextChanged)
    Q_PROPERTY(QString mode READ modeRawValue WRITE setModeRawValue NOTIFY modeChanged)

public:
    using OutputCallback = std::function<void(const QString &text, FileImportMode mode)>;

    /// The OpenAI transcription limit; a file of exactly this size is accepted.
    static constexpr qint64 maximumFileSize = 26'214'400;

    explicit FileImportController(ServiceCalls services, QObject *parent = nullptr);

    const FileImportPhase &phase() const { return m_phase; }
    void setPhase(const FileImportPhase &phase);
    /// The last path component of the file of the latest start.
    const std::optional<QString> &selectedFileName() const { return m_selectedFileName; }
    /// That file's size for display, in decimal units and German number format ("26,2 MB").
    const std::optional<QString> &selectedFileSizeText() const { return m_selectedFileSizeText; }
    /// What the next start does after transcribing; a running import keeps the mode it started with.
    FileImportMode mode() const { return m_mode; }
    void setMode(FileImportMode mode);

    /// Receives the result and the mode of a run that reached done; called on the main thread.
    OutputCallback onOutput;

    /// Begins importing the file at `url` and supersedes any running import. Every outcome is a
    /// phase; a successful run also calls `onOutput` once.
    void start(const QUrl &url, const QStringList &customTerms, const QString &transcriptionLanguage,
        const TextImprovementSettings &textImprovementSettings, const SummarizeSettings &summarizeSettings,
        const TranslateSettings &translateSettings);
    /// Abandons any running import and returns to idle; keeps the mode.
    Q_INVOKABLE void reset();

    /// The error of a file that cannot be read: empty, missing, or dropped without a local path.
    static QString unreadableFileMessage();
    /// The formats an import takes, the common ones first: ".m4a, .mp3, …, .webm". The drop zone
    /// and the refusal of another format show this one list.
    static QString supportedFormatsText();
    /// A byte count the way the import page shows it: "0 Byte", "512 Byte", "2 KB", "26,2 MB".
    static QString fileSizeText(qint64 bytes);

    int phaseKind() const { return static_cast<int>(m_phase.kind()); }
    QString phaseText() const { return m_phase.text(); }
    QString selectedFileNameText() const { return m_selectedFileName.value_or(QString()); }
    QString selectedFileSizeTextOrEmpty() const { return m_selectedFileSizeText.value_or(QString()); }
    QString modeRawValue() const { return rawValue(m_mode); }
    void setModeRawValue(const QString &raw);

signals:
    void phaseChanged();
    void selectedFileNameChanged();
    void selectedFileSizeTextChanged();
    void modeChanged();

private:
    struct Run;

    static void runImport(const std::shared_ptr<const Run> &run, std::stop_token stop);
    void setSelectedFile(std::optional<QString> name, std::optional<QString> sizeText);

    const ServiceCalls m_services;
    FileImportPhase m_phase;
    std::optional<QString> m_selectedFileName;
    std::optional<QString> m_selectedFileSizeText;
    FileImportMode m_mode = FileImportMode::transcribeOnly;
    BackgroundTask m_currentTask;
    quint64 m_generation = 0;
};
