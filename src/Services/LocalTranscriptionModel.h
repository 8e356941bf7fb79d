#pragma once

#include <QString>
#include <QUrl>

/// One speech model of the local model store, as the pickers list it.
struct LocalTranscriptionModel {
    /// The model name: its folder name in the store, also its id on the model hub.
    QString id;
    /// The model's folder in the store (a file URL), whether or not it exists.
    QUrl url;
    /// The folder holds a model file that passed the whole-file check.
    bool isInstalled = false;
    /// The folder holds a model file that is cut short or no Whisper model: it needs installing
    /// again.
    bool isDamaged = false;

    /// The name shown for a model name: "Whisper Small", "Whisper Large v3 Turbo", ...
    static QString displayName(const QString &name);
    /// The short form of the display name of `id`: "Whisper Turbo", "Whisper Large", ...
    QString shortDisplayName() const;

    friend bool operator==(const LocalTranscriptionModel &, const LocalTranscriptionModel &) = default;
};

size_t qHash(const LocalTranscriptionModel &model, size_t seed = 0) noexcept;
