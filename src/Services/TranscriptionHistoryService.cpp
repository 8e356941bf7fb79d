#include "Services/TranscriptionHistoryService.h"

#include "Core/Logging.h"
#include "Core/PrivateFiles.h"
#include "Services/JsonDecoding.h"
#include "Services/TextUtilities.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

const QString fileName = QStringLiteral("history.json");

QString timestampText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// Internet date-time without fractions: 2025-03-01T09:15:00Z, or with an offset.
std::optional<QDateTime> parseTimestamp(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate).toUTC();
    // Written in UTC, the year must fit the four digits this form reads back.
    if (!time.isValid() || time.date().year() < 1 || time.date().year() > 9999)
        return std::nullopt;
    return time;
}

std::optional<QUuid> parseUuid(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

std::optional<HistoryEntry> decodeEntry(const Json &element)
{
    if (!element.is_object())
        return std::nullopt;
    for (const char *key : { "id", "text", "workflowType", "timestamp" }) {
        auto it = element.find(key);
        if (it == element.end() || !it->is_string())
            return std::nullopt;
    }
    const auto id = parseUuid(QString::fromStdString(element["id"].get<std::string>()));
    const auto type = workflowTypeFromRaw(QString::fromStdString(element["workflowType"].get<std::string>()));
    const auto time = parseTimestamp(QString::fromStdString(element["timestamp"].get<std::string>()));
    if (!id || !type || !time)
        return std::nullopt;
    return HistoryEntry { *id, QString::fromStdString(element["text"].get<std::string>()), *type, *time };
}

} // namespace

TranscriptionHistoryService::TranscriptionHistoryService(QString folder, Clock clock, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    load();
}

QString TranscriptionHistoryService::filePath() const
{
    return m_folder + QLatin1Char('/') + fileName;
}

void TranscriptionHistoryService::add(const QString &text, WorkflowType workflowType)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        return;
    const QDateTime now = m_clock();
    if (!m_entries.isEmpty()) {
        const HistoryEntry &newest = m_entries.first();
        const bool sameText = newest.text.normalized(QString::NormalizationForm_C)
            == trimmed.normalized(QString::NormalizationForm_C);
        // A newest entry dated after now gives a negative difference and blocks too.
        if (sameText && newest.workflowType == workflowType
            && newest.timestamp.msecsTo(now) / 1000.0 < duplicateWindowSeconds)
            return;
    }
    QList<HistoryEntry> entries = m_entries;
    entries.prepend(HistoryEntry { QUuid::createUuid(), trimmed, workflowType, now });
    if (entries.size() > maximumEntries)
        entries.resize(maximumEntries);
    setEntries(std::move(entries));
    save();
}

void TranscriptionHistoryService::remove(const QUuid &id)
{
    QList<HistoryEntry> entries = m_entries;
    entries.removeIf([&](const HistoryEntry &entry) { return entry.id == id; });
    setEntries(std::move(entries));
    save();
}

void TranscriptionHistoryService::clear()
{
    setEntries({});
    save();
}

void TranscriptionHistoryService::setEntries(QList<HistoryEntry> entries)
{
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

QByteArray TranscriptionHistoryService::encode(const QList<HistoryEntry> &entries)
{
    Json array = Json::array();
    for (const HistoryEntry &entry : entries) {
        array.push_back(Json {
            { "id", entry.id.toString(QUuid::WithoutBraces).toUpper().toStdString() },
            { "text", entry.text.toStdString() },
            { "workflowType", rawValue(entry.workflowType).toStdString() },
            { "timestamp", timestampText(entry.timestamp).toStdString() },
        });
    }
    // Slashes are written escaped, as the file has always had them; a slash can only stand inside
    // a string in JSON, so escaping every one is safe.
    return QByteArray::fromStdString(array.dump(2)).replace("/", "\\/");
}

std::optional<QList<HistoryEntry>> TranscriptionHistoryService::decode(const QByteArray &bytes)
{
    const Json document = JsonDecoding::parse<Json>(bytes);
    if (!document.is_array())
        return std::nullopt;
    QList<HistoryEntry> entries;
    for (const Json &element : document) {
        if (auto entry = decodeEntry(element))
            entries.append(*entry);
    }
    return entries;
}

void TranscriptionHistoryService::load()
{
    QFile file(filePath());
    if (!file.exists()) {
        m_entries.clear();
        return;
    }
    std::optional<QList<HistoryEntry>> entries;
    if (file.open(QIODevice::ReadOnly))
        entries = decode(file.readAll());
    m_unreadableFileToKeep = !entries.has_value();
    m_entries = entries.value_or(QList<HistoryEntry>());
}

void TranscriptionHistoryService::save()
{
    ensurePrivateDirectory(m_folder);
    if (m_unreadableFileToKeep) {
        // Without a copy of the damaged file the write below destroys the only one; still, a
        // history that is never saved again would lose every dictation of this run.
        if (!keepPrivateBackup(filePath()))
            qCWarning(
                dictaneLog, "history: the unreadable history.json could not be kept aside; it is replaced");
        m_unreadableFileToKeep = false;
    }
    writePrivateFileAtomically(filePath(), encode(m_entries));
}
