#pragma once

#include "Services/LocalTranscriptionModel.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

/// Announces that the store's verdict on a model file may have changed: a check in the background
/// has judged a file the main thread knew only by its first bytes, or a worker found a file
/// changed since its last check. Delivered on the main thread.
class LocalModelStoreChanges : public QObject {
    Q_OBJECT

signals:
    void modelsChanged();
};

/// The store of the local speech models, models/ggml/<model name>/ggml-model.bin under the
/// program's data folder (temporary downloads in models/downloads/<UUID>/), and which of them are
/// installed.
///
/// A model counts as installed when its file passes the engine's whole-file check: the head, the
/// vocabulary and every tensor's name, type, shape and extent, without reading the weights. A
/// file that fails it as cut short or as no Whisper model is damaged; it stays where it is until
/// an installation replaces the model's folder. A verdict is kept until the file changes (another
/// inode, size, modification or status change time), so that listing again costs one status call
/// per model.
///
/// The check of a large file takes tens of milliseconds, hundreds when the file is not in the
/// page cache. Once background checks are set up, the main thread never waits for one: a file it
/// has no verdict for counts by its first bytes (the ggml magic) while it is checked in the
/// background, and the verdict is announced through changes(). Every other thread checks at once.
///
/// Model names come from the settings file. A name that could leave the store (one with "/", "\",
/// "..", a leading "." or a control character) is treated as a model that is not there.
///
/// All functions are static and safe on any thread.
class LocalModelStore {
public:
    LocalModelStore() = delete;

    enum class FileState {
        /// No model file, or something other than a file in its place.
        missing,
        /// The file passed the check: it loads.
        usable,
        /// The file is cut short or is no Whisper model.
        damaged,
        /// The file may be sound, but the engine cannot read it (no right to) or compute it (a
        /// tensor type it lacks); loading it tells which.
        unusable,
    };

    /// The model file of a model's folder.
    static const QString modelFileName; // "ggml-model.bin"

    /// The program's data folder, or the folder a test put in its place.
    static QString dataDirectory();
    static void setDataDirectoryOverride(const QString &folder);

    /// models/ggml: one folder per installed model.
    static QString modelsDirectory();
    /// models/downloads: one temporary folder per running download.
    static QString downloadsDirectory();
    /// The folder of a model name, joined as text; meaningful only for a safe name.
    static QString modelFolder(const QString &name);

    /// Whether the name stays one folder inside the store: not empty, no "/", "\", "..",
    /// leading "." or control character.
    static bool isSafeModelName(const QString &name);

    /// The state of the model file in `folder`: the kept verdict, a check, or on the main thread
    /// the first bytes' guess (see above).
    static FileState fileState(const QString &folder);
    /// The state of the model file of a name, normalized first; missing for a name that would
    /// leave the store.
    static FileState modelState(const QString &name);
    /// The whole-file check of the file at `path`, done now and not kept: for files outside the
    /// store, such as a download.
    static FileState checkFile(const QString &path);

    /// The installed models: small, large turbo, large, then the others by display name.
    static QList<LocalTranscriptionModel> installedModels();
    /// The pickers' list: the three recommended models (installed or not), then every other
    /// installed model, each name once.
    static QList<LocalTranscriptionModel> modelOptions();
    /// The name to load: the normalized name when installed, else the first installed model, else
    /// the normalized name.
    static QString resolvedModelName(const QString &name);

    /// Runs the checks that the main thread asks for on another thread; the program sets it up at
    /// start. Empty (as at first): the main thread checks at once, as every other thread does.
    using BackgroundRunner = std::function<void(std::function<void()>)>;
    static void setBackgroundChecks(BackgroundRunner runner);

    /// The store's announcements, one object for the program.
    static LocalModelStoreChanges &changes();
};
