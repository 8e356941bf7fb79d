#pragma once

#include "Services/LocalModelStoreWatcher.h"
#include "Services/LocalTranscriptionModel.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class SettingsGroups;

/// The on-device speech model as the views and the dictations see it: the download and
/// installation of the selected model with its progress, status line and error; the engine
/// loaded ahead of the first dictation in secure local mode; the one-time switch from a large to
/// the small model; and the models of the store as the pickers list them. Every assignment of the
/// app settings checks the install state and the engine again, and so does every announcement of
/// the store (a model file judged in the background, one found damaged) and every change on disk
/// in the store's folders (a model file deleted or put back while the program runs). While it
/// lives, the store's checks of model files run in the background too. Main thread only; the
/// engine's work runs in the background and reports back through the event loop.
class LocalModelState : public QObject {
    Q_OBJECT

public:
    /// The blocking operations of the on-device engine; they run on worker threads.
    struct LocalEngine {
        /// Loads the engine for the model ahead of the first dictation; may throw.
        std::function<void(const QString &modelName)> prepare;
        /// Downloads and installs the model, reporting 0 to 1 from any thread; returns the
        /// installed model's folder. Throws on failure.
        std::function<QString(const QString &modelName, const std::function<void(double)> &progress)>
            downloadAndInstall;

        /// The program's shared engine service.
        static LocalEngine live();
    };

    /// Runs the engine's work off the main thread; it reports back only through the event loop.
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    /// `settings` must outlive the state.
    LocalModelState(SettingsGroups &settings, LocalEngine engine, BackgroundRunner runInBackground,
        QObject *parent = nullptr);
    ~LocalModelState() override;

    /// Set exactly while a download runs: its progress from 0 to 1.
    std::optional<double> downloadProgress() const { return m_downloadProgress; }
    std::optional<QString> downloadStatusText() const { return m_downloadStatusText; }
    /// The error of the selected model's last download while that model is still not installed:
    /// it goes when a new download starts, another model is picked or the model is installed
    /// (put in place by hand, say).
    std::optional<QString> downloadErrorText() const { return m_downloadErrorText; }
    /// The selected model's display name and " ist installiert", " neu installieren" (its file is
    /// damaged) or " installieren".
    QString downloadButtonTitle() const;

    /// The picker's model names: the recommended models, then every other installed one.
    static QStringList options();
    /// "Whisper Small", "Whisper Large v3 Turbo", ... of a model name (blank: the small model).
    static QString displayName(const QString &name);
    /// The picker's short form: "Whisper Small", "Whisper Turbo", ...
    static QString shortDisplayName(const QString &name);
    static bool isInstalled(const QString &name);
    /// The name the picker selects for a stored one: trimmed, a blank one giving the small model.
    static QString normalizedName(const QString &name);
    /// Whether any model of the store is usable.
    static bool hasInstalledModel();

    /// Turns secure local mode on and installs the selected model when it is missing.
    void enableSecureLocalMode();
    /// Downloads and installs the selected model; nothing while a download runs. The first
    /// installation of a model turns secure local mode on; installing a model again (its file
    /// damaged) leaves the mode as it is.
    void installSelectedModel();
    /// Loads the engine in the background when secure local mode will need it.
    void prewarmIfNeeded();
    /// Once: selects the small model in place of a large one when the small one is installed.
    void autoSelectFastModelIfNeeded();
    /// Looks at the store again (a status call per model, the first bytes of a file not judged
    /// yet) and notifies modelsChanged when the button title or the pickers' models changed.
    void refresh();

signals:
    void downloadChanged();
    /// The installed models or the selected model's install state changed.
    void modelsChanged();

private:
    void applyDownloadProgress(quint64 download, double fraction);
    /// `replacing`: the store held the model when its download began (installed again).
    void finishDownload(quint64 download, const QString &modelName, const std::optional<QString> &folder,
        const QString &error, bool replacing);
    template <typename Value> void assignDownloadField(Value &stored, const Value &value);
    /// Drops a failed download's error once it no longer speaks of the picked model as missing.
    void dropSettledDownloadError();
    void prepareInBackground(const QString &modelName);

    SettingsGroups &m_settings;
    LocalModelStoreWatcher m_storeWatcher;
    LocalEngine m_engine;
    BackgroundRunner m_runInBackground;
    std::optional<double> m_downloadProgress;
    std::optional<QString> m_downloadStatusText;
    std::optional<QString> m_downloadErrorText;
    /// The model whose download failed with m_downloadErrorText.
    QString m_failedDownloadModel;
    QString m_shownButtonTitle;
    /// The pickers' models as last told, with their install and damage state.
    QList<LocalTranscriptionModel> m_shownModels;
    /// Numbers the downloads, so that a late report of an earlier one is told apart.
    quint64 m_downloadCount = 0;
};
