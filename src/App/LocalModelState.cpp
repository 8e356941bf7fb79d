#include "App/LocalModelState.h"

#include "App/SettingsGroups.h"
#include "Core/Errors.h"
#include "Core/Task.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionService.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

LocalModelState::LocalModelState(
    SettingsGroups &settings, LocalEngine engine, BackgroundRunner runInBackground, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_engine(std::move(engine))
    , m_runInBackground(std::move(runInBackground))
{
    // Set before the first listing: a large model's check must not hold up the main thread.
    LocalModelStore::setBackgroundChecks(m_runInBackground);
    m_shownButtonTitle = downloadButtonTitle();
    m_shownModels = LocalTranscriptionService::modelOptions();
    connect(&m_settings, &SettingsGroups::appAssigned, this, [this] {
        refresh();
        prewarmIfNeeded();
    });
    // A verdict of a check in the background, or a model found damaged while it loaded.
    connect(
        &LocalModelStore::changes(), &LocalModelStoreChanges::modelsChanged, this, &LocalModelState::refresh);
    // A model deleted, put back or written over by someone else while the program runs. The
    // engine follows its file when it is next asked for; asked now, the next dictation does not
    // wait for the new file to load.
    connect(&m_storeWatcher, &LocalModelStoreWatcher::changed, this, [this] {
        refresh();
        prewarmIfNeeded();
    });
    m_storeWatcher.arm();
}

LocalModelState::~LocalModelState()
{
    LocalModelStore::setBackgroundChecks({});
}

// MARK: the store's models

QString LocalModelState::downloadButtonTitle() const
{
    const QString model = m_settings.localModelName();
    QString action = QStringLiteral(" installieren");
    if (LocalTranscriptionService::isModelInstalled(model))
        action = QStringLiteral(" ist installiert");
    else if (LocalTranscriptionService::isModelDamaged(model))
        action = QStringLiteral(" neu installieren");
    return LocalTranscriptionModel::displayName(model) + action;
}

QStringList LocalModelState::options()
{
    QStringList names;
    for (const LocalTranscriptionModel &model : LocalTranscriptionService::modelOptions())
        names.append(model.id);
    return names;
}

QString LocalModelState::displayName(const QString &name)
{
    return LocalTranscriptionModel::displayName(LocalTranscriptionService::normalizedModelName(name));
}

QString LocalModelState::shortDisplayName(const QString &name)
{
    return LocalTranscriptionModel { .id = LocalTranscriptionService::normalizedModelName(name) }
        .shortDisplayName();
}

bool LocalModelState::isInstalled(const QString &name)
{
    return LocalTranscriptionService::isModelInstalled(name);
}

QString LocalModelState::normalizedName(const QString &name)
{
    return LocalTranscriptionService::normalizedModelName(name);
}

bool LocalModelState::hasInstalledModel()
{
    return !LocalTranscriptionService::installedModels().isEmpty();
}

void LocalModelState::refresh()
{
    // The folders may have come or gone since the watcher last looked.
    m_storeWatcher.arm();
    dropSettledDownloadError();
    QString title = downloadButtonTitle();
    QList<LocalTranscriptionModel> models = LocalTranscriptionService::modelOptions();
    if (title == m_shownButtonTitle && models == m_shownModels)
        return;
    m_shownButtonTitle = std::move(title);
    m_shownModels = std::move(models);
    emit modelsChanged();
}

// MARK: the engine ahead of the first dictation

void LocalModelState::prepareInBackground(const QString &modelName)
{
    if (!m_engine.prepare)
        return;
    m_runInBackground([prepare = m_engine.prepare, modelName] {
        try {
            prepare(modelName);
        } catch (...) {
            // The engine is loaded by the first transcription instead.
        }
    });
}

void LocalModelState::prewarmIfNeeded()
{
    const AppSettings &app = m_settings.app();
    if (!app.secureLocalModeEnabled)
        return;
    const QString model
        = LocalTranscriptionService::resolvedModelName(app.selectedLocalTranscriptionModelName);
    if (LocalTranscriptionService::isModelInstalled(model))
        prepareInBackground(model);
}

void LocalModelState::autoSelectFastModelIfNeeded()
{
    const QString small = LocalTranscriptionService::smallModelName();
    AppSettings settings = m_settings.app();
    if (settings.hasAutoSelectedFastLocalModel || !LocalTranscriptionService::isModelInstalled(small))
        return;
    const QString &selected = settings.selectedLocalTranscriptionModelName;
    if (selected != LocalTranscriptionService::largeModelName()
        && selected != LocalTranscriptionService::largeTurboModelName())
        return;
    settings.selectedLocalTranscriptionModelName = small;
    m_settings.setApp(settings);
    settings.hasAutoSelectedFastLocalModel = true;
    m_settings.setApp(settings);
}

// MARK: installing

void LocalModelState::enableSecureLocalMode()
{
    AppSettings settings = m_settings.app();
    settings.secureLocalModeEnabled = true;
    m_settings.setApp(settings);
    if (!LocalTranscriptionService::isModelInstalled(m_settings.localModelName()))
        installSelectedModel();
}

template <typename Value> void LocalModelState::assignDownloadField(Value &stored, const Value &value)
{
    if (stored == value)
        return;
    stored = value;
    emit downloadChanged();
}

void LocalModelState::dropSettledDownloadError()
{
    if (!m_downloadErrorText)
        return;
    if (m_settings.localModelName() != m_failedDownloadModel
        || LocalTranscriptionService::isModelInstalled(m_failedDownloadModel))
        assignDownloadField(m_downloadErrorText, std::optional<QString>());
}

void LocalModelState::installSelectedModel()
{
    if (m_downloadProgress)
        return;
    const QString model = m_settings.localModelName();
    // A model the store holds already (its file damaged, say) is mended by the installation; the
    // user chose the mode with it in the store, so the mode stays as it is.
    const bool replacing = LocalModelStore::modelState(model) != LocalModelStore::FileState::missing;
    const quint64 download = ++m_downloadCount;
    assignDownloadField(m_downloadProgress, std::optional<double>(0.0));
    assignDownloadField(m_downloadStatusText, std::optional<QString>(QStringLiteral("Download startet...")));
    assignDownloadField(m_downloadErrorText, std::optional<QString>());

    QPointer<LocalModelState> self(this);
    m_runInBackground([self, downloadAndInstall = m_engine.downloadAndInstall, model, download, replacing] {
        auto progress = [self, download](double fraction) {
            deliverTo(self, [download, fraction](LocalModelState *state) {
                state->applyDownloadProgress(download, fraction);
            });
        };
        std::optional<QString> folder;
        QString error;
        try {
            folder = downloadAndInstall(model, progress);
        } catch (const std::exception &failure) {
            error = errorDescription(failure);
        } catch (...) {
            error = errorDescription(std::current_exception());
        }
        deliverTo(self, [download, model, folder, error, replacing](LocalModelState *state) {
            state->finishDownload(download, model, folder, error, replacing);
        });
    });
}

void LocalModelState::applyDownloadProgress(quint64 download, double fraction)
{
    // Reports can still be queued when their download has ended; applied then, they would leave
    // a value behind that blocks every later install.
    if (download != m_downloadCount || !m_downloadProgress)
        return;
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    assignDownloadField(m_downloadProgress, std::optional<double>(clamped));
    const int percent = static_cast<int>(std::trunc(clamped * 100.0));
    assignDownloadField(
        m_downloadStatusText, std::optional<QString>(QStringLiteral("Download %1 %").arg(percent)));
}

void LocalModelState::finishDownload(quint64 download, const QString &modelName,
    const std::optional<QString> &folder, const QString &error, bool replacing)
{
    if (download != m_downloadCount)
        return;
    if (!folder) {
        assignDownloadField(m_downloadProgress, std::optional<double>());
        assignDownloadField(m_downloadStatusText, std::optional<QString>());
        m_failedDownloadModel = modelName;
        assignDownloadField(m_downloadErrorText, std::optional<QString>(error));
        // The user may have picked another model meanwhile.
        dropSettledDownloadError();
        return;
    }
    AppSettings settings = m_settings.app();
    settings.selectedLocalTranscriptionModelName = QFileInfo(*folder).fileName();
    m_settings.setApp(settings);
    if (!replacing) {
        settings.secureLocalModeEnabled = true;
        m_settings.setApp(settings);
    }
    assignDownloadField(m_downloadProgress, std::optional<double>());
    assignDownloadField(m_downloadStatusText,
        std::optional<QString>(
            LocalTranscriptionModel::displayName(modelName) + QStringLiteral(" ist installiert.")));
    assignDownloadField(m_downloadErrorText, std::optional<QString>());
    // The settings may not have changed, but the store has.
    refresh();
    prepareInBackground(modelName);
}
