#pragma once

#include "App/SettingsFile.h"
#include "Features/Workflows/Model/Settings.h"

#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <optional>

/// The seven settings groups of "settings.json", each assigned whole. Loading stores them without
/// side effects; every assignment writes the file and notifies when the group changed. A failed
/// write leaves the file as it was and keeps the settings in memory; `saveError` and the log
/// (once per run of failures) say why, and the next change writes them all again. Main thread
/// only.
class SettingsGroups : public QObject {
    Q_OBJECT
    /// Why the last write of "settings.json" failed, in German; empty while the writes work.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    /// Reads "settings.json" of the data folder; a missing or unreadable group takes its defaults.
    explicit SettingsGroups(const QString &dataFolder, QObject *parent = nullptr);

    const AppSettings &app() const { return m_app; }
    /// Also emits appAssigned, changed or not.
    void setApp(const AppSettings &settings);
    const TranscriptionSettings &transcription() const { return m_transcription; }
    void setTranscription(const TranscriptionSettings &settings);
    const TextImprovementSettings &textImprovement() const { return m_textImprovement; }
    void setTextImprovement(const TextImprovementSettings &settings);
    const DampfAblassenSettings &dampfAblassen() const { return m_dampfAblassen; }
    void setDampfAblassen(const DampfAblassenSettings &settings);
    const EmojiTextSettings &emojiText() const { return m_emojiText; }
    void setEmojiText(const EmojiTextSettings &settings);
    const SummarizeSettings &summarize() const { return m_summarize; }
    void setSummarize(const SummarizeSettings &settings);
    const TranslateSettings &translate() const { return m_translate; }
    void setTranslate(const TranslateSettings &settings);

    /// Sets one field of one group through that group's setter. The group and the field are named
    /// by their keys in "settings.json" ("app", "textImprovement", ...; "hotkeyMode",
    /// "customTerms", ...), enums by their raw values. False, and nothing changes, for an unknown
    /// group or field or a value the field does not take.
    bool setField(const QString &group, const QString &field, const QVariant &value);

    QString saveError() const { return m_saveError; }

    /// The selected on-device model's name, trimmed; the small model when none is set.
    QString localModelName() const;

    /// A group as the views see it: the map of its JSON form.
    template <typename Group> static QVariantMap toMap(const Group &group)
    {
        return jsonToMap(group.toJson());
    }
    /// A group from a view's map; none when the map does not read as the group.
    template <typename Group> static std::optional<Group> fromMap(const QVariantMap &map)
    {
        try {
            return Group::fromJson(mapToJson(map));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

signals:
    void appChanged();
    /// After every assignment of the app settings, even one that changed nothing: what follows
    /// from them (the engine loaded ahead, the names derived from them) is checked again.
    void appAssigned();
    void transcriptionChanged();
    void textImprovementChanged();
    void dampfAblassenChanged();
    void emojiTextChanged();
    void summarizeChanged();
    void translateChanged();
    void saveErrorChanged();

private:
    void save();
    template <typename Group>
    void assign(Group &stored, const Group &value, void (SettingsGroups::*changed)());
    static QVariantMap jsonToMap(const Json &json);
    /// Throws when the map is no JSON object.
    static Json mapToJson(const QVariantMap &map);

    SettingsFile m_file;
    AppSettings m_app;
    TranscriptionSettings m_transcription;
    TextImprovementSettings m_textImprovement;
    DampfAblassenSettings m_dampfAblassen;
    EmojiTextSettings m_emojiText;
    SummarizeSettings m_summarize;
    TranslateSettings m_translate;
    QString m_saveError;
};
