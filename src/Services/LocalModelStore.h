#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

/// Announces changes of the store that no view asked for: a model set aside as damaged while a
/// worker thread loaded it. Emitted on that thread; receivers get it through their event loop.
class LocalModelStoreChanges : public QObject {
    Q_OBJECT

signals:
    void modelsChanged();
};

/// Where the local speech models live and where they come from: the folders of the store, the
/// test of a usable model folder, and the hub file of each model that can be downloaded. Pure
/// file-system and name logic, safe on any thread.
class LocalModelStore {
public:
    LocalModelStore() = delete;

    /// File of a usable model folder; it starts with the ggml magic.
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
    /// leading "." or control character. Names come from the settings file, so nothing else
    /// keeps a name like "../../.ssh" from becoming a path.
    static bool isSafeModelName(const QString &name);

    /// Whether the folder holds the model file and the file starts with the ggml magic. Cheap,
    /// for listings; the file is checked whole when it is installed and when it loads.
    static bool isUsableModel(const QString &folder);
    /// Whether the file at `path` starts with the ggml magic.
    static bool startsWithModelMagic(const QString &path);
    /// Renames the model file of `folder` to "ggml-model.bin.damaged", so that the folder no
    /// longer counts as installed and the next installation replaces it whole; the bytes stay
    /// for a look. Announces the change. Returns whether the file was moved.
    static bool setAsideDamagedModel(const QString &folder);
    /// The store's announcements, one object for the program.
    static LocalModelStoreChanges &changes();

    /// The hub's file for a model name, or none for names the hub does not offer.
    static std::optional<QString> hubFileName(const QString &name);
    /// Where the hub serves a file (following redirects leads to the bytes).
    static QUrl downloadURL(const QString &hubFile);
    /// The hub's web page of a file.
    static QUrl pageURL(const QString &hubFileOrName);

    /// The hub's address, or the loopback server a test put in its place.
    static QUrl hubBaseURL();
    static void setHubBaseURLOverride(const QUrl &base);
};
