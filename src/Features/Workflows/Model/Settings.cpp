/*
 * Turns the settings records into JSON and back, and supplies the raw texts and case lists of
 * their enumerations. Reading first insists on a JSON object, then takes each field through a key
 * lookup and a typed reader, which throw SettingsDecodeError naming the key. Enumerations are read
 * by searching a case list for the matching raw text, so the case list and the rawValue function
 * must change together with the enumeration.
 */
#include "Features/Workflows/Model/Settings.h"

#include <array>

// Called for each new DampfAblassenSettings as the default of systemPrompt. Changing the text
// reaches new records only, since a stored record carries its own copy.
QString DampfAblassenSettings::defaultSystemPrompt()
{
    return QStringLiteral(
        "Du erhältst ein emotional gesprochenes Transkript. Erkenne zuerst das eigentliche Ziel, Anliegen "
        "und den wahren Frust der Person. Formuliere daraus eine klare, respektvolle und wirksame Nachricht, "
        "mit der die Person ihr Ziel eher erreicht. Bewahre relevante Fakten, konkrete Probleme, Grenzen, "
        "Erwartungen und die nötige Dringlichkeit. Entferne Beleidigungen, Drohungen, Sarkasmus, "
        "Unterstellungen und unnötige Eskalation. Wenn mehrere Vorwürfe genannt werden, verdichte sie auf "
        "die entscheidenden Kernpunkte. Der Ton soll ruhig, menschlich, bestimmt und lösungsorientiert "
        "sein. Gib NUR die fertige Nachricht zurück.");
}

namespace {

// Searched by enumFromRaw through allCases: a case left out here could still be written by toJson
// but would be refused as unknown when read back.
constexpr std::array tones{TextImprovementSettings::TextTone::formal, TextImprovementSettings::TextTone::neutral,
                           TextImprovementSettings::TextTone::casual};
constexpr std::array densities{EmojiTextSettings::EmojiDensity::wenig, EmojiTextSettings::EmojiDensity::mittel,
                               EmojiTextSettings::EmojiDensity::viel};
constexpr std::array lengths{SummarizeSettings::SummaryLength::kurz, SummarizeSettings::SummaryLength::medium,
                             SummarizeSettings::SummaryLength::lang};
constexpr std::array styles{SummarizeSettings::SummaryStyle::tldr, SummarizeSettings::SummaryStyle::bullets};
constexpr std::array languages{TranslateSettings::TargetLanguage::english, TranslateSettings::TargetLanguage::german,
                               TranslateSettings::TargetLanguage::french, TranslateSettings::TargetLanguage::spanish,
                               TranslateSettings::TargetLanguage::italian};

// nlohmann expects UTF-8 strings and toStdString encodes as UTF-8, so umlauts survive the round
// trip through fromStdString in readString.
std::string utf8(const QString &text) { return text.toStdString(); }

// Needed because nlohmann's find returns end() on anything but an object: without this check an
// array would read as AppSettings full of defaults, and the strict records would report a missing
// key instead.
const Json &requireObject(const Json &json)
{
    if (!json.is_object())
        throw SettingsDecodeError("expected a JSON object");
    return json;
}

// Readers of one value; a value of the wrong JSON type fails the whole record.
QString readString(const Json &value, const char *key)
{
    if (!value.is_string())
        throw SettingsDecodeError(std::string(key) + ": expected a string");
    return QString::fromStdString(value.get<std::string>());
}

// No conversion takes place: the number 1 and the text "true" both throw.
bool readBool(const Json &value, const char *key)
{
    if (!value.is_boolean())
        throw SettingsDecodeError(std::string(key) + ": expected a Boolean");
    return value.get<bool>();
}

// An empty array gives an empty list. One element that is no string fails the whole list, and the
// error names the list's key, not the position.
QStringList readStringList(const Json &value, const char *key)
{
    if (!value.is_array())
        throw SettingsDecodeError(std::string(key) + ": expected an array");
    QStringList list;
    for (const Json &element : value)
        list.append(readString(element, key));
    return list;
}

// Needs allCases and rawValue for the enumeration. With TextTone, "casual" gives TextTone::casual,
// "Casual" throws as unknown because the match is case-sensitive, and the number 2 throws already
// in readString.
template <typename Enum>
Enum readEnum(const Json &value, const char *key)
{
    if (auto parsed = enumFromRaw<Enum>(readString(value, key)))
        return *parsed;
    throw SettingsDecodeError(std::string(key) + ": unknown value");
}

// Strict records: the key must be there and must not be null.
const Json &required(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw SettingsDecodeError(std::string(key) + ": missing");
    return *it;
}

// Lenient AppSettings: a missing or null key gives nothing, and the default stays.
const Json *optional(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the object passed in, so it must not be used after that object is gone.
    return &*it;
}

Json stringArray(const QStringList &list)
{
    // Starts as an explicit array because a default Json is null: an empty list must be written as
    // [], or required would reject the field on reading.
    Json array = Json::array();
    for (const QString &item : list)
        array.push_back(utf8(item));
    return array;
}

} // namespace

// The spans view the constant arrays above, which live as long as the program, so callers may keep
// them.
template <> std::span<const TextImprovementSettings::TextTone> allCases() { return tones; }
template <> std::span<const EmojiTextSettings::EmojiDensity> allCases() { return densities; }
template <> std::span<const SummarizeSettings::SummaryLength> allCases() { return lengths; }
template <> std::span<const SummarizeSettings::SummaryStyle> allCases() { return styles; }
template <> std::span<const TranslateSettings::TargetLanguage> allCases() { return languages; }

// The enumeration's number is the index, so the names must stand in declaration order: casual is 2
// and gives names[2], "casual". The same holds for the other rawValue functions below.
QString rawValue(TextImprovementSettings::TextTone tone)
{
    static const QString names[] = {QStringLiteral("formal"), QStringLiteral("neutral"), QStringLiteral("casual")};
    return names[static_cast<int>(tone)];
}

QString rawValue(EmojiTextSettings::EmojiDensity density)
{
    static const QString names[] = {QStringLiteral("wenig"), QStringLiteral("mittel"), QStringLiteral("viel")};
    return names[static_cast<int>(density)];
}

QString rawValue(SummarizeSettings::SummaryLength length)
{
    static const QString names[] = {QStringLiteral("kurz"), QStringLiteral("medium"), QStringLiteral("lang")};
    return names[static_cast<int>(length)];
}

QString rawValue(SummarizeSettings::SummaryStyle style)
{
    static const QString names[] = {QStringLiteral("tldr"), QStringLiteral("bullets")};
    return names[static_cast<int>(style)];
}

// A new language needs its name here at its position in the enumeration, and an entry in languages
// above; spanish is 3 and gives names[3].
QString rawValue(TranslateSettings::TargetLanguage language)
{
    static const QString names[] = {QStringLiteral("english"), QStringLiteral("german"), QStringLiteral("french"),
                                    QStringLiteral("spanish"), QStringLiteral("italian")};
    return names[static_cast<int>(language)];
}

Json AppSettings::toJson() const
{
    // Each inner pair begins with a string, so nlohmann builds an object from the list; the
    // ordered Json type keeps the fields in this order.
    return Json{
        {"hotkeyMode", utf8(rawValue(hotkeyMode))},
        {"hasSeenOnboarding", hasSeenOnboarding},
        {"secureLocalModeEnabled", secureLocalModeEnabled},
        {"selectedLocalTranscriptionModelName", utf8(selectedLocalTranscriptionModelName)},
        {"hasAutoSelectedFastLocalModel", hasAutoSelectedFastLocalModel},
        {"localLLMEnabled", localLLMEnabled},
        {"localLLMModel", utf8(localLLMModel)},
        {"autoUpdateEnabled", autoUpdateEnabled},
    };
}

// Starts from a record of defaults and overwrites what the JSON supplies. {"hotkeyMode": "toggle"}
// gives toggle mode with autoUpdateEnabled still true, while {"autoUpdateEnabled": "no"} throws
// and yields no record. Keys not read here are ignored.
AppSettings AppSettings::fromJson(const Json &json)
{
    requireObject(json);
    AppSettings s;
    if (const Json *v = optional(json, "hotkeyMode")) {
        // HotkeyMode has its own reader; readEnum would need an allCases for it, which Settings.h
        // does not declare.
        auto mode = hotkeyModeFromRaw(readString(*v, "hotkeyMode"));
        if (!mode)
            throw SettingsDecodeError("hotkeyMode: unknown value");
        s.hotkeyMode = *mode;
    }
    if (const Json *v = optional(json, "hasSeenOnboarding"))
        s.hasSeenOnboarding = readBool(*v, "hasSeenOnboarding");
    if (const Json *v = optional(json, "secureLocalModeEnabled"))
        s.secureLocalModeEnabled = readBool(*v, "secureLocalModeEnabled");
    if (const Json *v = optional(json, "selectedLocalTranscriptionModelName"))
        s.selectedLocalTranscriptionModelName = readString(*v, "selectedLocalTranscriptionModelName");
    if (const Json *v = optional(json, "hasAutoSelectedFastLocalModel"))
        s.hasAutoSelectedFastLocalModel = readBool(*v, "hasAutoSelectedFastLocalModel");
    if (const Json *v = optional(json, "localLLMEnabled"))
        s.localLLMEnabled = readBool(*v, "localLLMEnabled");
    if (const Json *v = optional(json, "localLLMModel"))
        s.localLLMModel = readString(*v, "localLLMModel");
    if (const Json *v = optional(json, "autoUpdateEnabled"))
        s.autoUpdateEnabled = readBool(*v, "autoUpdateEnabled");
    return s;
}

Json TranscriptionSettings::toJson() const { return Json{{"language", utf8(language)}}; }

// Any string passes; the language is not checked against a list.
TranscriptionSettings TranscriptionSettings::fromJson(const Json &json)
{
    requireObject(json);
    return {.language = readString(required(json, "language"), "language")};
}

Json TextImprovementSettings::toJson() const
{
    return Json{
        {"systemPrompt", utf8(systemPrompt)},
        {"customTerms", stringArray(customTerms)},
        {"context", utf8(context)},
        {"tone", utf8(rawValue(tone))},
        {"customName", utf8(customName)},
    };
}

// Fields are read in turn and the first bad one throws, so the caller gets the full record or
// none. Defaults such as TextTone::neutral do not stand in for a missing key.
TextImprovementSettings TextImprovementSettings::fromJson(const Json &json)
{
    requireObject(json);
    TextImprovementSettings s;
    s.systemPrompt = readString(required(json, "systemPrompt"), "systemPrompt");
    s.customTerms = readStringList(required(json, "customTerms"), "customTerms");
    s.context = readString(required(json, "context"), "context");
    s.tone = readEnum<TextTone>(required(json, "tone"), "tone");
    s.customName = readString(required(json, "customName"), "customName");
    return s;
}

Json DampfAblassenSettings::toJson() const
{
    return Json{{"systemPrompt", utf8(systemPrompt)}, {"customName", utf8(customName)}};
}

// A record without systemPrompt throws; it does not fall back to the built-in prompt.
DampfAblassenSettings DampfAblassenSettings::fromJson(const Json &json)
{
    requireObject(json);
    DampfAblassenSettings s;
    s.systemPrompt = readString(required(json, "systemPrompt"), "systemPrompt");
    s.customName = readString(required(json, "customName"), "customName");
    return s;
}

Json EmojiTextSettings::toJson() const
{
    return Json{{"emojiDensity", utf8(rawValue(emojiDensity))}, {"customName", utf8(customName)}};
}

// The density is matched by its German case name: "mittel" is read, "medium" throws.
EmojiTextSettings EmojiTextSettings::fromJson(const Json &json)
{
    requireObject(json);
    EmojiTextSettings s;
    s.emojiDensity = readEnum<EmojiDensity>(required(json, "emojiDensity"), "emojiDensity");
    s.customName = readString(required(json, "customName"), "customName");
    return s;
}

Json SummarizeSettings::toJson() const
{
    return Json{
        {"length", utf8(rawValue(length))},
        {"style", utf8(rawValue(style))},
        {"customName", utf8(customName)},
    };
}

SummarizeSettings SummarizeSettings::fromJson(const Json &json)
{
    requireObject(json);
    SummarizeSettings s;
    s.length = readEnum<SummaryLength>(required(json, "length"), "length");
    s.style = readEnum<SummaryStyle>(required(json, "style"), "style");
    s.customName = readString(required(json, "customName"), "customName");
    return s;
}

Json TranslateSettings::toJson() const
{
    return Json{{"targetLanguage", utf8(rawValue(targetLanguage))}, {"customName", utf8(customName)}};
}

// The target is stored by case name, so "german" passes and a code such as "de" throws, unlike the
// free text in TranscriptionSettings.
TranslateSettings TranslateSettings::fromJson(const Json &json)
{
    requireObject(json);
    TranslateSettings s;
    s.targetLanguage = readEnum<TargetLanguage>(required(json, "targetLanguage"), "targetLanguage");
    s.customName = readString(required(json, "customName"), "customName");
    return s;
}
