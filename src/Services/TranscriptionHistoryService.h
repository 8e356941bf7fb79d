#pragma once

#include "Features/Workflows/Model/WorkflowType.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>

/// One result of a workflow or of the file import.
struct HistoryEntry {
    QUuid id;
    QString text;
    WorkflowType workflowType = WorkflowType::transcription;
    QDateTime timestamp;

    friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;
};

/// The last results, newest first, at most 50 after every addition, mirrored in "history.json"
/// in the program's data folder. Lives on the main thread; every change rewrites the file at once.
///
/// A file that cannot be read as a whole loads as an empty history and is kept as
/// "history.json.bak" before the first write replaces it, so a damaged file is never silently lost.
class TranscriptionHistoryService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY entriesChanged)

public:
    using Clock = std::function<QDateTime()>;

    static constexpr int maximumEntries = 50;
    /// An identical text of the same type within this time of the newest entry is not added again.
    static constexpr double duplicateWindowSeconds = 5.0;

    /// Loads `folder`/history.json. The clock gives "now" (the system clock by default).
    explicit TranscriptionHistoryService(QString folder, Clock clock = {}, QObject *parent = nullptr);

    const QList<HistoryEntry> &entries() const { return m_entries; }
    int count() const { return static_cast<int>(m_entries.size()); }
    QString filePath() const;

    /// Adds the trimmed text at the top unless it is blank or repeats the newest entry within
    /// five seconds; cuts the list to 50 and saves.
    void add(const QString &text, WorkflowType workflowType);
    /// Removes the entries with this id and saves, also when none matched.
    void remove(const QUuid &id);
    /// Empties the list and saves.
    void clear();

    /// The JSON form of the file, for the list given (exposed for the tests of the file format).
    static QByteArray encode(const QList<HistoryEntry> &entries);
    /// Reads the elements that are valid entries, in file order; none when the document is not
    /// a JSON array.
    static std::optional<QList<HistoryEntry>> decode(const QByteArray &bytes);

signals:
    void entriesChanged();

private:
    void load();
    void save();
    void setEntries(QList<HistoryEntry> entries);

    QString m_folder;
    Clock m_clock;
    QList<HistoryEntry> m_entries;
    bool m_unreadableFileToKeep = false;
};
