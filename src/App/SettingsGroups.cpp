#include "App/SettingsGroups.h"

#include "Core/Logging.h"
#include "Services/LocalTranscriptionService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The value as JSON, or none when it has none or is null: no settings field takes null (the app
// settings would read it as "use the default").
std::optional<Json> jsonOf(const QVariant &value)
{
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isUndefined() || json.isNull())
        return std::nullopt;
    // QJsonDocument writes objects and arrays only; a scalar goes through a one-element array.
    const QByteArray bytes = QJsonDocument(QJsonArray { json }).toJson(QJsonDocument::Compact);
    const Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!parsed.is_array() || parsed.size() != 1)
        return std::nullopt;
    return parsed.front();
}

// The group with the field replaced, read back through the group's own rules; none when the
// group has no such field or the value does not read.
template <typename Group>
std::optional<Group> withField(const Group &group, const std::string &field, const Json &value)
{
    Json json = group.toJson();
    if (!json.contains(field))
        return std::nullopt;
    json[field] = value;
    try {
        return Group::fromJson(json);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

SettingsGroups::SettingsGroups(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_file(dataFolder)
{
    const SettingsContainer stored = m_file.load();
    m_app = stored.app.value_or(AppSettings {});
    m_transcription = stored.transcription.value_or(TranscriptionSettings {});
    m_textImprovement = stored.textImprovement.value_or(TextImprovementSettings {});
    m_dampfAblassen = stored.dampfAblassen.value_or(DampfAblassenSettings {});
    m_emojiText = stored.emojiText.value_or(EmojiTextSettings {});
    m_summarize = stored.summarize.value_or(SummarizeSettings {});
    m_translate = stored.translate.value_or(TranslateSettings {});
}

void SettingsGroups::save()
{
    QString reason;
    QString error;
    if (m_file.save({ m_app, m_transcription, m_textImprovement, m_dampfAblassen, m_emojiText, m_summarize,
                        m_translate },
            &reason)) {
        if (!m_saveError.isEmpty())
            qCInfo(dictaneLog, "settings: settings.json is written again");
    } else {
        // Said once per run of failures; every change writes all settings again.
        if (m_saveError.isEmpty())
            qCWarning(dictaneLog).nospace()
                << "settings: " << m_file.path()
                << " could not be written, the settings stay in memory: " << reason;
        error = QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: %1. Sie gelten, solange "
                               "Dictane läuft, und werden mit der nächsten Änderung erneut gespeichert.")
                    .arg(reason);
    }
    if (error != m_saveError) {
        m_saveError = error;
        emit saveErrorChanged();
    }
}

template <typename Group>
void SettingsGroups::assign(Group &stored, const Group &value, void (SettingsGroups::*changed)())
{
    // Compared in their JSON form, which holds every field.
    const bool differs = stored.toJson() != value.toJson();
    stored = value;
    save();
    if (differs)
        emit(this->*changed)();
}

void SettingsGroups::setApp(const AppSettings &settings)
{
    assign(m_app, settings, &SettingsGroups::appChanged);
    emit appAssigned();
}

void SettingsGroups::setTranscription(const TranscriptionSettings &settings)
{
    assign(m_transcription, settings, &SettingsGroups::transcriptionChanged);
}

void SettingsGroups::setTextImprovement(const TextImprovementSettings &settings)
{
    assign(m_textImprovement, settings, &SettingsGroups::textImprovementChanged);
}

void SettingsGroups::setDampfAblassen(const DampfAblassenSettings &settings)
{
    assign(m_dampfAblassen, settings, &SettingsGroups::dampfAblassenChanged);
}

void SettingsGroups::setEmojiText(const EmojiTextSettings &settings)
{
    assign(m_emojiText, settings, &SettingsGroups::emojiTextChanged);
}

void SettingsGroups::setSummarize(const SummarizeSettings &settings)
{
    assign(m_summarize, settings, &SettingsGroups::summarizeChanged);
}

void SettingsGroups::setTranslate(const TranslateSettings &settings)
{
    assign(m_translate, settings, &SettingsGroups::translateChanged);
}

bool SettingsGroups::setField(const QString &group, const QString &field, const QVariant &value)
{
    const std::optional<Json> json = jsonOf(value);
    const std::string key = field.toStdString();
    auto apply = [&](const auto &current, auto setter) {
        if (!json)
            return false;
        auto changed = withField(current, key, *json);
        if (!changed)
            return false;
        (this->*setter)(*changed);
        return true;
    };
    bool applied = false;
    if (group == QLatin1String("app"))
        applied = apply(m_app, &SettingsGroups::setApp);
    else if (group == QLatin1String("transcription"))
        applied = apply(m_transcription, &SettingsGroups::setTranscription);
    else if (group == QLatin1String("textImprovement"))
        applied = apply(m_textImprovement, &SettingsGroups::setTextImprovement);
    else if (group == QLatin1String("dampfAblassen"))
        applied = apply(m_dampfAblassen, &SettingsGroups::setDampfAblassen);
    else if (group == QLatin1String("emojiText"))
        applied = apply(m_emojiText, &SettingsGroups::setEmojiText);
    else if (group == QLatin1String("summarize"))
        applied = apply(m_summarize, &SettingsGroups::setSummarize);
    else if (group == QLatin1String("translate"))
        applied = apply(m_translate, &SettingsGroups::setTranslate);
    if (!applied)
        qCWarning(
            dictaneLog, "refused a settings field: %s.%s", qUtf8Printable(group), qUtf8Printable(field));
    return applied;
}

QString SettingsGroups::localModelName() const
{
    return LocalTranscriptionService::normalizedModelName(m_app.selectedLocalTranscriptionModelName);
}

QVariantMap SettingsGroups::jsonToMap(const Json &json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object().toVariantMap();
}

Json SettingsGroups::mapToJson(const QVariantMap &map)
{
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}
