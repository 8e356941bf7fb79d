#include "Services/TranscriptionHistoryService.h"

#include "Core/Errors.h"
#include "Core/Logging.h"
#include "Core/PrivateFiles.h"
#include "Services/JsonDecoding.h"
#include "Services/TextUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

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

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(const QByteArray &bytes, qsizetype at)
{
    while (at < bytes.size() && isJsonSpace(bytes[at]))
        ++at;
    return at;
}

// One past the last byte of the JSON value that begins at `from`, found by its brackets and
// strings alone; -1 when the bytes end before the value does. Whether it is valid JSON is left to
// the parser.
qsizetype valueEnd(const QByteArray &bytes, qsizetype from)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype at = from; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                if (depth == 0)
                    return at + 1;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // At depth 0 the bracket closes the array around a number or a literal.
            if (depth == 0)
                return at;
            if (--depth == 0)
                return at + 1;
        } else if (depth == 0 && (c == ',' || isJsonSpace(c))) {
            return at;
        }
    }
    return -1;
}

QString rescuedText(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Kein Eintrag konnte gerettet werden");
    if (count == 1)
        return QStringLiteral("1 Eintrag wurde gerettet");
    return QStringLiteral("%1 Einträge wurden gerettet").arg(count);
}

// Moves `path` to a new name beside it, "history-damaged-<time>.json" or with "-2", "-3" ...
// added, never onto a file that is there; copies it where it cannot be moved. The new path, or
// empty when no copy could be made.
QString keepUnderNewName(const QString &path, const QDateTime &now)
{
    const QString stem = QFileInfo(path).absolutePath() + QStringLiteral("/history-damaged-")
        + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int number = 1; number <= 100; ++number) {
        const QString candidate
            = stem + (number == 1 ? QString() : QStringLiteral("-%1").arg(number)) + QStringLiteral(".json");
        const QFileInfo taken(candidate);
        if (taken.exists() || taken.isSymLink())
            continue;
        // Neither refuses an existing target, so a copy that appeared meanwhile stays as it is.
        if (!QFile::rename(path, candidate) && !QFile::copy(path, candidate))
            return {};
        // Private to the user. A folder in the file's place stays one the user can open; a link
        // was moved as it is, and what it leads to is not the history's to change.
        const QFileInfo kept(candidate);
        if (!kept.isSymLink())
            QFile::setPermissions(candidate,
                QFile::ReadOwner | QFile::WriteOwner
                    | (kept.isDir() ? QFile::ExeOwner : QFile::Permissions()));
        return candidate;
    }
    return {};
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

void TranscriptionHistoryService::dismissDamageNotice()
{
    if (m_damageNotice.isEmpty())
        return;
    m_damageNotice.clear();
    emit damageNoticeChanged();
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

QList<HistoryEntry> TranscriptionHistoryService::salvage(const QByteArray &bytes)
{
    QList<HistoryEntry> entries;
    qsizetype at = skipSpace(bytes, bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    if (at >= bytes.size() || bytes[at] != '[')
        return entries;
    at = skipSpace(bytes, at + 1);
    while (at < bytes.size() && bytes[at] != ']') {
        const qsizetype end = valueEnd(bytes, at);
        if (end < 0)
            break;
        const Json element = JsonDecoding::parse<Json>(bytes.mid(at, end - at));
        // Past an element that is not JSON nothing says where the next one begins.
        if (element.is_discarded())
            break;
        if (auto entry = decodeEntry(element))
            entries.append(*entry);
        at = skipSpace(bytes, end);
        if (at >= bytes.size() || bytes[at] != ',')
            break;
        at = skipSpace(bytes, at + 1);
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
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        // Qt refuses a folder in the file's place without a system error.
        const int code = errno != 0 ? errno : (QFileInfo(filePath()).isDir() ? EISDIR : 0);
        m_entries.clear();
        keepDamagedFile(code != 0 ? systemErrorText(code) : file.errorString(), 0);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (auto entries = decode(bytes)) {
        m_entries = std::move(*entries);
        return;
    }
    m_entries = salvage(bytes);
    keepDamagedFile({}, m_entries.size());
}

void TranscriptionHistoryService::keepDamagedFile(const QString &reason, qsizetype rescued)
{
    m_damage = Damage { reason, rescued };
    if (!keptAsideIfStillThere()) {
        // Left in place: writing the rescued entries now would destroy the only copy of the rest,
        // and so would every later save until the file is kept.
        qCWarning(dictaneLog).nospace() << "history: " << filePath() << " could not be read nor kept aside; "
                                        << rescued << " entries rescued from it";
        m_damageNotice = damageText() + QStringLiteral("; die Datei konnte nicht aufbewahrt werden.");
        return;
    }
    // What was rescued is the history now: written at once, so that the next start reads it.
    save();
}

bool TranscriptionHistoryService::keptAsideIfStillThere()
{
    if (!m_damage || m_damage->keptAside)
        return true;
    const QFileInfo damaged(filePath());
    if (!damaged.exists() && !damaged.isSymLink()) {
        // Gone with its folder, or removed by the user: there is nothing left to overwrite.
        qCInfo(dictaneLog, "history: the unreadable history.json is gone; the history is written again");
        m_damage->keptAside = true;
        return true;
    }
    const QString kept = keepUnderNewName(filePath(), m_clock());
    if (kept.isEmpty())
        return false;
    m_damage->keptAside = true;
    m_keptDamagedFile = kept;
    qCWarning(dictaneLog).nospace() << "history: " << filePath() << " could not be read; kept as " << kept
                                    << ", " << m_damage->rescued << " entries rescued from it";
    // Also when an earlier notice was dismissed: it said that the file could not be kept.
    const QString notice = damageText()
        + (m_damage->readError.isEmpty() ? QStringLiteral("; die beschädigte Datei liegt unter %1.")
                                         : QStringLiteral("; die Datei liegt jetzt unter %1."))
              .arg(homeRelativePath(kept, QDir::homePath()));
    if (notice != m_damageNotice) {
        m_damageNotice = notice;
        emit damageNoticeChanged();
    }
    return true;
}

QString TranscriptionHistoryService::damageText() const
{
    return m_damage->readError.isEmpty()
        ? QStringLiteral("Der Verlauf war beschädigt. %1").arg(rescuedText(m_damage->rescued))
        : QStringLiteral("Der Verlauf konnte nicht gelesen werden (%1). %2")
              .arg(m_damage->readError, rescuedText(m_damage->rescued));
}

void TranscriptionHistoryService::save()
{
    QString reason;
    if (!ensureOwnPrivateDirectory(m_folder, FolderLink::followed, &reason)) {
        saveFailed(reason);
        return;
    }
    if (!keptAsideIfStillThere()) {
        // Said once per run of refusals; every change tries to keep the file again.
        if (m_saveError.isEmpty())
            qCWarning(dictaneLog).nospace() << "history: " << filePath()
                                            << " is not written while its unreadable content cannot be kept "
                                               "aside; the entries stay in memory";
        setSaveError(QStringLiteral(
            "Der Verlauf wird nicht gespeichert: Die %1 Datei history.json konnte nicht aufbewahrt werden, "
            "und Speichern würde sie überschreiben. Die Einträge bleiben erhalten, solange Dictane läuft, "
            "und werden geschrieben, sobald die Datei aufbewahrt ist.")
                         .arg(m_damage->readError.isEmpty() ? QStringLiteral("beschädigte")
                                                            : QStringLiteral("unlesbare")));
        return;
    }
    if (!writePrivateFileAtomically(filePath(), encode(m_entries), &reason)) {
        saveFailed(reason);
        return;
    }
    if (!m_saveError.isEmpty())
        qCInfo(dictaneLog, "history: history.json is written again");
    setSaveError({});
}

void TranscriptionHistoryService::saveFailed(const QString &reason)
{
    // Said once per run of failures; the list stays in memory and every change tries again.
    if (m_saveError.isEmpty())
        qCWarning(dictaneLog).nospace()
            << "history: " << filePath() << " could not be written, the entries stay in memory: " << reason;
    setSaveError(
        QStringLiteral("Der Verlauf konnte nicht gespeichert werden: %1. Die Einträge bleiben erhalten, "
                       "solange Dictane läuft, und werden geschrieben, sobald das Speichern wieder "
                       "gelingt.")
            .arg(reason));
}

void TranscriptionHistoryService::setSaveError(const QString &message)
{
    if (message == m_saveError)
        return;
    m_saveError = message;
    emit saveErrorChanged();
}
