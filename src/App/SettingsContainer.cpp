#include "App/SettingsContainer.h"

#include "Services/JsonDecoding.h"

namespace {

template <typename Group>
void encodeMember(Json &document, const char *key, const std::optional<Group> &group)
{
    if (group)
        document[key] = group->toJson();
}

// Whether a present member was dropped because it did not read as its group.
template <typename Group>
bool decodeMember(const Json &document, const char *key, std::optional<Group> &group)
{
    auto it = document.find(key);
    if (it == document.end() || it->is_null())
        return false;
    try {
        group = Group::fromJson(*it);
        return false;
    } catch (const std::exception &) {
        return true;
    }
}

} // namespace

QByteArray SettingsContainer::encode() const
{
    Json document = Json::object();
    encodeMember(document, "app", app);
    encodeMember(document, "transcription", transcription);
    encodeMember(document, "textImprovement", textImprovement);
    encodeMember(document, "dampfAblassen", dampfAblassen);
    encodeMember(document, "emojiText", emojiText);
    encodeMember(document, "summarize", summarize);
    encodeMember(document, "translate", translate);
    // Slashes are written escaped, as the file has always had them; inside JSON a slash can only
    // stand in a string, so escaping every one is safe.
    return QByteArray::fromStdString(document.dump(-1, ' ', false, Json::error_handler_t::replace))
        .replace("/", "\\/");
}

SettingsContainer::Decoded SettingsContainer::decode(const QByteArray &bytes)
{
    Decoded result;
    if (bytes.isEmpty())
        return result;
    const Json document = JsonDecoding::parse<Json>(bytes);
    if (!document.is_object()) {
        result.droppedStoredValues = true;
        return result;
    }
    SettingsContainer &c = result.container;
    bool dropped = false;
    dropped |= decodeMember(document, "app", c.app);
    dropped |= decodeMember(document, "transcription", c.transcription);
    dropped |= decodeMember(document, "textImprovement", c.textImprovement);
    dropped |= decodeMember(document, "dampfAblassen", c.dampfAblassen);
    dropped |= decodeMember(document, "emojiText", c.emojiText);
    dropped |= decodeMember(document, "summarize", c.summarize);
    dropped |= decodeMember(document, "translate", c.translate);
    result.droppedStoredValues = dropped;
    return result;
}
