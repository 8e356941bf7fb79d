#pragma once

#include "App/AppState.h"
#include "Fakes/FakeClipboard.h"
#include "Fakes/FakeHotkeyGrabber.h"
#include "Fakes/FakeKeyInjector.h"
#include "Fakes/FakeModifierState.h"
#include "Fakes/FakeSecretStore.h"
#include "Fakes/FakeSecretStoreWatcher.h"
#include "Fakes/FakeServiceCalls.h"
#include "Fakes/FakeWindowSystem.h"
#include "Fakes/GeneratedModel.h"
#include "Fakes/ManualScheduler.h"
#include "Services/KeychainService.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

/// What an application state under test stands on: a fresh data folder that is also the model
/// store, an empty key store and its change signal, the desktop's fakes with an editor window in
/// front, a manual clock, and background work on threads that are joined before the environment
/// goes. It holds the process-wide key store and model folder while it lives, so only one exists
/// at a time.
class FakeAppEnvironment {
public:
    FakeAppEnvironment()
    {
        LocalModelStore::setDataDirectoryOverride(m_data.path());
        KeychainService::setStore(secrets);
        editor = windows.open(7, 700, QStringLiteral("editor"));
        windows.front = editor;
    }
    ~FakeAppEnvironment()
    {
        joinWorkers();
        KeychainService::setStore(nullptr);
        LocalModelStore::setDataDirectoryOverride(QString());
    }
    FakeAppEnvironment(const FakeAppEnvironment &) = delete;
    FakeAppEnvironment &operator=(const FakeAppEnvironment &) = delete;

    /// The data folder, the desktop's fakes, the clock, the import's services, the background
    /// threads and the install places; the workflows, the engine, the probe, the file viewer and
    /// the end of the program are the caller's.
    AppState::Environment environment()
    {
        AppState::Environment environment;
        environment.dataFolder = m_data.path();
        environment.clipboard = &clipboard;
        environment.keyInjector = &keys;
        environment.modifiers = &modifiers;
        environment.windows = &windows;
        environment.hotkeyGrabber = &grabber;
        environment.scheduler = &scheduler;
        environment.keyStoreWatcher = &secretWatcher;
        environment.services = services.calls();
        environment.runInBackground
            = [this](std::function<void()> work) { m_workers.emplace_back(std::move(work)); };
        environment.installPlaces = installPlaces;
        environment.userDataPaths = userDataPaths;
        return environment;
    }

    /// No worker may outlive the test, as the process could end under it: whatever a worker waits
    /// for must be released first.
    void joinWorkers() { m_workers.clear(); }

    QString dataFolder() const { return m_data.path(); }
    QString settingsPath() const { return m_data.filePath(QStringLiteral("settings.json")); }
    /// "settings.json" as it is on disk now; empty when there is none.
    QByteArray readSettings() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void storeKey(const QString &key) { KeychainService::save(KeychainKey::openAIAPIKey, key); }
    /// Puts a usable model (a small generated one) into the store; false when the file could not
    /// be written.
    bool installModel(const QString &name) { return writeModelFile(name, generatedModel()); }
    /// Puts a damaged model into the store: a generated one cut short, which still starts like a
    /// model.
    bool installDamagedModel(const QString &name)
    {
        return writeModelFile(name, generatedModel().first(generatedModel().size() / 2));
    }

    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeSecretStoreWatcher secretWatcher;
    FakeClipboard clipboard;
    FakeKeyInjector keys;
    FakeModifierState modifiers;
    FakeWindowSystem windows;
    FakeHotkeyGrabber grabber;
    ManualScheduler scheduler;
    FakeServiceCalls services;
    /// The window in front when the state opens.
    ApplicationWindow editor;
    /// Where the program lies and starts at login, and the data a removal takes; the user's
    /// places when not set before the state opens.
    std::optional<InstallPlaces> installPlaces;
    std::optional<UserDataPaths> userDataPaths;

private:
    bool writeModelFile(const QString &name, const QByteArray &bytes)
    {
        const QString folder = m_data.path() + QStringLiteral("/models/ggml/") + name;
        QFile file(folder + QStringLiteral("/ggml-model.bin"));
        return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QTemporaryDir m_data;
    std::vector<std::jthread> m_workers;
};
