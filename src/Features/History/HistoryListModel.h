#pragma once

#include "Services/TranscriptionHistoryService.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>

/// The history page's list: the entries of the history service that match the search field,
/// newest first, with the time text of each. Follows the service as it changes, row by row, so
/// that a row's delegate (its hover and its copied check mark) stays while its entry stays shown.
///
/// Main thread only.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TranscriptionHistoryService *history READ history WRITE setHistory NOTIFY historyChanged)
    /// The text of the search field, as typed; blanks only show every entry.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    /// True while the history holds no entry at all (not only none that matches).
    Q_PROPERTY(bool historyEmpty READ isHistoryEmpty NOTIFY historyEmptyChanged)
    /// The number of shown entries.
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        TextRole,
        /// The raw value of the entry's workflow type ("textImprover").
        WorkflowTypeRole,
        /// "Heute, 09:05", "Gestern, 23:59" or "07.03., 14:05".
        TimeTextRole,
        /// The chip's icon and the name of its colour, from the workflow catalog.
        SymbolRole,
        ColorNameRole,
    };
    Q_ENUM(Role)

    /// Gives "now" for the time texts; its time zone is the one they are written in.
    using Clock = std::function<QDateTime()>;

    explicit HistoryListModel(QObject *parent = nullptr);

    TranscriptionHistoryService *history() const { return m_history; }
    void setHistory(TranscriptionHistoryService *history);
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    bool isHistoryEmpty() const { return !m_history || m_history->entries().isEmpty(); }
    /// The local time of the system clock by default.
    void setClock(Clock clock);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<HistoryEntry> &shownEntries() const { return m_shown; }

    /// Deletes the entry with this id from the history (and so from "history.json").
    Q_INVOKABLE void remove(const QString &entryId);
    /// Empties the whole history, also the entries the search hides.
    Q_INVOKABLE void clear();
    /// Writes the time texts again from the clock, e.g. when the page is shown after midnight.
    Q_INVOKABLE void refreshTimeTexts();

    /// Whether the search `query` finds `text`: its trimmed form inside the text, regardless of
    /// case and accents ("uber" finds "Über", "strasse" finds "Straße"). A blank query finds all.
    static bool matches(const QString &text, const QString &query);
    /// The time text of an entry made at `timestamp`, seen at `now` in the time zone of `now`.
    static QString timeText(const QDateTime &timestamp, const QDateTime &now);

signals:
    void historyChanged();
    void queryChanged();
    void historyEmptyChanged();
    void countChanged();

private:
    /// Brings the shown rows to the service's entries under the current query.
    void update();

    QPointer<TranscriptionHistoryService> m_history;
    QMetaObject::Connection m_entriesConnection;
    QString m_query;
    Clock m_clock;
    QList<HistoryEntry> m_shown;
    bool m_historyEmpty = true;
};
