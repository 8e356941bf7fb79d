#include "ViewFixture.h"

#include "App/LiveWorkflowLauncher.h"
#include "App/PopoverWindow.h"
#include "App/QmlViews.h"
#include "Core/Errors.h"
#include "Services/KeychainService.h"
#include "Services/LocalTranscriptionService.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

void HeldDownload::report(double fraction)
{
    std::lock_guard lock(m_mutex);
    m_reports.push_back(fraction);
    m_changed.notify_all();
}

void HeldDownload::finish(const QString &folder)
{
    std::lock_guard lock(m_mutex);
    m_folder = folder;
    m_changed.notify_all();
}

void HeldDownload::fail(const QString &description)
{
    std::lock_guard lock(m_mutex);
    m_failure = description;
    m_changed.notify_all();
}

int HeldDownload::started() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

AppState::LocalEngine HeldDownload::engine(const std::shared_ptr<HeldDownload> &self)
{
    return {
        [](const QString &) {},
        [self](const QString &, const std::function<void(double)> &progress) {
            std::unique_lock lock(self->m_mutex);
            ++self->m_started;
            for (;;) {
                for (double fraction : std::exchange(self->m_reports, {})) {
                    lock.unlock();
                    progress(fraction);
                    lock.lock();
                }
                if (auto failure = std::exchange(self->m_failure, std::nullopt))
                    throw UserFacingError(*failure);
                if (auto folder = std::exchange(self->m_folder, std::nullopt))
                    return *folder;
                self->m_changed.wait(lock);
            }
        },
    };
}

const QString ViewFixture::smallModel = QStringLiteral("openai_whisper-small_216MB");
const QString ViewFixture::turboModel = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");

ViewFixture::ViewFixture()
{
    LocalTranscriptionService::setDataDirectoryForTesting(m_data.path());
    KeychainService::setStore(secrets);
    const ApplicationWindow editor = windows.open(7, 700, QStringLiteral("editor"));
    windows.front = editor;
}

ViewFixture::~ViewFixture()
{
    m_window.reset();
    m_state.reset();
    // A download still held must end before its worker is joined.
    download->fail(QStringLiteral("Beendet"));
    m_workers.clear();
    KeychainService::setStore(nullptr);
    LocalTranscriptionService::setDataDirectoryForTesting(QString());
}

void ViewFixture::storeKey(const QString &key)
{
    KeychainService::save(KeychainKey::openAIAPIKey, key);
}

void ViewFixture::installModel(const QString &name)
{
    const QString folder = m_data.path() + QStringLiteral("/models/ggml/") + name;
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/ggml-model.bin"));
    if (file.open(QIODevice::WriteOnly))
        file.write("lmgg-model");
}

void ViewFixture::writeAppSettings(const QVariantMap &app)
{
    QJsonObject container;
    container.insert(QStringLiteral("app"), QJsonObject::fromVariantMap(app));
    QFile file(m_data.filePath(QStringLiteral("settings.json")));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(container).toJson());
}

AppState &ViewFixture::open()
{
    AppState::Environment environment;
    environment.dataFolder = m_data.path();
    environment.clipboard = &clipboard;
    environment.keyInjector = &keys;
    environment.modifiers = &modifiers;
    environment.windows = &windows;
    environment.hotkeyGrabber = &grabber;
    environment.scheduler = &scheduler;
    environment.workflows
        = std::make_shared<LiveWorkflowLauncher>(microphone.factory(), services.calls(), m_data.path());
    environment.services = services.calls();
    environment.localEngine = download->engine(download);
    environment.ollamaModels = [models = ollamaModels] { return models; };
    environment.runInBackground
        = [this](std::function<void()> work) { m_workers.emplace_back(std::move(work)); };
    m_state = std::make_unique<AppState>(std::move(environment));
    return *m_state;
}

QByteArray ViewFixture::settingsFile() const
{
    QFile file(m_data.filePath(QStringLiteral("settings.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QQuickWindow *ViewFixture::openPopover(QQmlEngine &engine, const QVariantMap &properties)
{
    prepareQmlEngine(engine);
    QQmlComponent component(&engine, qmlViewUrl(QStringLiteral("MenuBarView.qml")));
    if (!component.isReady()) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject *>(m_state.get())));
    auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(initial));
    if (!root) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(PopoverWindow::contentSize);
    root->setParentItem(m_window->contentItem());
    root->setParent(m_window.get());
    root->setSize(QSizeF(PopoverWindow::contentSize));
    m_window->show();
    return m_window.get();
}

QQuickItem *ViewFixture::find(const QString &objectName) const
{
    if (!m_window)
        return nullptr;
    // Pages that fade out are still in the tree for a moment: take a visible item first.
    QQuickItem *hidden = nullptr;
    // The root view is a child of the window, not of its content item.
    for (QQuickItem *item : m_window->findChildren<QQuickItem *>(objectName)) {
        if (item->isVisible())
            return item;
        hidden = hidden ? hidden : item;
    }
    return hidden;
}

void ViewFixture::click(QQuickItem *item) const
{
    if (!item || !m_window)
        return;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}
