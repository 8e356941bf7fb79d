#include "Features/History/HistoryListModel.h"

#include "Services/TextUtilities.h"
#include "Views/WorkflowCatalog.h"

#include <QSet>
#include <QTimeZone>

namespace {

/// The text as the search compares it: decomposed, without combining marks, case-folded, and
/// with the sharp s written out, as a capital form of it is "SS".
QString searchForm(const QString &text)
{
    std::u32string scalars = text.normalized(QString::NormalizationForm_D).toStdU32String();
    std::erase_if(scalars, [](char32_t scalar) { return QChar::category(scalar) == QChar::Mark_NonSpacing; });
    QString folded = QString::fromStdU32String(scalars).toCaseFolded();
    folded.replace(QChar(0x00DF), QStringLiteral("ss"));
    folded.replace(QChar(0x1E9E), QStringLiteral("ss"));
    return folded;
}

QDateTime inTimeZoneOf(const QDateTime &time, const QDateTime &reference)
{
    switch (reference.timeSpec()) {
    case Qt::LocalTime:
        return time.toLocalTime();
    case Qt::UTC:
        return time.toUTC();
    case Qt::OffsetFromUTC:
        return time.toOffsetFromUtc(reference.offsetFromUtc());
    case Qt::TimeZone:
        return time.toTimeZone(reference.timeZone());
    }
    return time;
}

QList<QUuid> idsOf(const QList<HistoryEntry> &entries)
{
    QList<QUuid> ids;
    ids.reserve(entries.size());
    for (const HistoryEntry &entry : entries)
        ids.append(entry.id);
    return ids;
}

} // namespace

HistoryListModel::HistoryListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

void HistoryListModel::setHistory(TranscriptionHistoryService *history)
{
    if (m_history == history)
        return;
    disconnect(m_entriesConnection);
    m_history = history;
    if (m_history) {
        m_entriesConnection = connect(
            m_history, &TranscriptionHistoryService::entriesChanged, this, &HistoryListModel::update);
    }
    emit historyChanged();
    update();
}

void HistoryListModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
    update();
}

void HistoryListModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
    refreshTimeTexts();
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HistoryEntry &entry = m_shown.at(index.row());
    switch (role) {
    case EntryIdRole:
        return entry.id.toString(QUuid::WithoutBraces);
    case TextRole:
    case Qt::DisplayRole:
        return entry.text;
    case WorkflowTypeRole:
        return rawValue(entry.workflowType);
    case TimeTextRole:
        return timeText(entry.timestamp, m_clock());
    case SymbolRole:
        return workflowTraits(entry.workflowType).symbol;
    case ColorNameRole:
        return workflowTraits(entry.workflowType).colorName;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {
        { EntryIdRole, "entryId" },
        { TextRole, "text" },
        { WorkflowTypeRole, "workflowType" },
        { TimeTextRole, "timeText" },
        { SymbolRole, "symbol" },
        { ColorNameRole, "colorName" },
    };
}

void HistoryListModel::remove(const QString &entryId)
{
    const QUuid id = QUuid::fromString(entryId);
    if (m_history && !id.isNull())
        m_history->remove(id);
}

void HistoryListModel::clear()
{
    if (m_history)
        m_history->clear();
}

void HistoryListModel::refreshTimeTexts()
{
    if (!m_shown.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), { TimeTextRole });
}

bool HistoryListModel::matches(const QString &text, const QString &query)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(query);
    return trimmed.isEmpty() || searchForm(text).contains(searchForm(trimmed));
}

QString HistoryListModel::timeText(const QDateTime &timestamp, const QDateTime &now)
{
    const QDateTime local = inTimeZoneOf(timestamp, now);
    const QDate day = local.date();
    const QString time = local.toString(QStringLiteral("HH:mm"));
    if (day == now.date())
        return QStringLiteral("Heute, ") + time;
    if (day == now.date().addDays(-1))
        return QStringLiteral("Gestern, ") + time;
    return local.toString(QStringLiteral("dd.MM., HH:mm"));
}

void HistoryListModel::update()
{
    QList<HistoryEntry> wanted;
    if (m_history) {
        for (const HistoryEntry &entry : m_history->entries()) {
            if (matches(entry.text, m_query))
                wanted.append(entry);
        }
    }
    const int countBefore = rowCount();

    // Rows that leave go first, from the bottom; the rows that stay are then, in order, a part
    // of the wanted list (the history only adds at the top, cuts and removes), and the new rows
    // go into the gaps. A file with repeated ids could break that order: then the list is read
    // anew.
    const QList<QUuid> wantedIds = idsOf(wanted);
    const QSet<QUuid> wantedSet(wantedIds.cbegin(), wantedIds.cend());
    if (wantedSet.size() != wantedIds.size()) {
        beginResetModel();
        m_shown = wanted;
        endResetModel();
    } else {
        for (qsizetype row = m_shown.size() - 1; row >= 0; --row) {
            if (!wantedSet.contains(m_shown.at(row).id)) {
                beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
                m_shown.removeAt(row);
                endRemoveRows();
            }
        }
        QList<QUuid> keptIds = idsOf(m_shown);
        QList<QUuid> keptInWantedOrder;
        for (const QUuid &id : wantedIds) {
            if (keptIds.contains(id))
                keptInWantedOrder.append(id);
        }
        if (keptIds != keptInWantedOrder) {
            beginResetModel();
            m_shown = wanted;
            endResetModel();
        } else {
            for (qsizetype row = 0; row < wanted.size(); ++row) {
                if (row < m_shown.size() && m_shown.at(row).id == wanted.at(row).id) {
                    if (!(m_shown.at(row) == wanted.at(row))) {
                        m_shown[row] = wanted.at(row);
                        emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
                    }
                    continue;
                }
                beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
                m_shown.insert(row, wanted.at(row));
                endInsertRows();
            }
        }
    }

    if (rowCount() != countBefore)
        emit countChanged();
    if (m_historyEmpty != isHistoryEmpty()) {
        m_historyEmpty = isHistoryEmpty();
        emit historyEmptyChanged();
    }
}
