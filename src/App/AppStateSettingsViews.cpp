// The application state's operations for the settings tabs: one field of one settings group, the
// permission check again, and the API key written and read back off the main thread.
#include "App/AppState.h"

#include "Core/Logging.h"
#include "Core/Task.h"
#include "Services/AccessibilityPermissionService.h"

#include <QJsonArray>
#include <QJsonDocument>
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

bool AppState::setSettingsField(const QString &group, const QString &field, const QVariant &value)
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
        applied = apply(appSettings(), &AppState::setAppSettings);
    else if (group == QLatin1String("transcription"))
        applied = apply(transcriptionSettings(), &AppState::setTranscriptionSettings);
    else if (group == QLatin1String("textImprovement"))
        applied = apply(textImprovementSettings(), &AppState::setTextImprovementSettings);
    else if (group == QLatin1String("dampfAblassen"))
        applied = apply(dampfAblassenSettings(), &AppState::setDampfAblassenSettings);
    else if (group == QLatin1String("emojiText"))
        applied = apply(emojiTextSettings(), &AppState::setEmojiTextSettings);
    else if (group == QLatin1String("summarize"))
        applied = apply(summarizeSettings(), &AppState::setSummarizeSettings);
    else if (group == QLatin1String("translate"))
        applied = apply(translateSettings(), &AppState::setTranslateSettings);
    if (!applied)
        qCWarning(dictaneLog, "refused a settings field: %s.%s", qUtf8Printable(group), qUtf8Printable(field));
    return applied;
}

void AppState::recheckAccessibilityPermission()
{
    setAccessibilityPermissionGranted(m_accessibility->isTrusted(false));
}

Clipboard &AppState::clipboard() const
{
    return *m_environment.clipboard;
}

void AppState::storeAPIKeyInBackground(
    std::optional<QString> key, QObject *context, std::function<void(APIKeyStoreResult)> done)
{
    QPointer<AppState> self(this);
    QPointer<QObject> receiver(context);
    runInBackground([self, receiver, key = std::move(key), done = std::move(done)] {
        if (key) {
            try {
                KeychainService::save(KeychainKey::openAIAPIKey, *key);
            } catch (const std::exception &) {
                deliverTo(self, [receiver, done](AppState *) {
                    if (receiver)
                        done(APIKeyStoreResult::writeFailed);
                });
                return;
            }
        }
        std::optional<QString> stored = KeychainService::load(KeychainKey::openAIAPIKey);
        deliverTo(self, [receiver, done, stored](AppState *state) {
            state->setCachedAPIKey(stored);
            if (receiver)
                done(stored ? APIKeyStoreResult::stored : APIKeyStoreResult::notReadable);
        });
    });
}

void AppState::setCachedAPIKey(std::optional<QString> key)
{
    if (key == m_apiKey)
        return;
    m_apiKey = std::move(key);
    emit apiKeyChanged();
}
