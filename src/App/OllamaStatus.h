#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class SettingsGroups;

/// The local Ollama server as the settings and the rewriting workflows see it: the models it
/// listed at the last probe, whether it answered with any, and the model the rewriting workflows
/// use. The first probe that lists models while none is chosen chooses the first. Main thread
/// only; the probe runs in the background.
class OllamaStatus : public QObject {
    Q_OBJECT

public:
    /// The server's model names; blocking, an empty list on any failure.
    using Probe = std::function<QStringList()>;
    /// Runs the probe off the main thread; it reports back only through the event loop.
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    /// `settings` must outlive the status. Without a probe, refresh() does nothing.
    OllamaStatus(
        SettingsGroups &settings, Probe probe, BackgroundRunner runInBackground, QObject *parent = nullptr);

    QStringList models() const { return m_models; }
    /// Whether the last probe listed at least one model.
    bool isReachable() const { return m_reachable; }
    /// The chosen model, else the server's first, else "mistral:7b".
    QString resolvedModel() const;

    /// Asks the server for its models; the answer arrives later.
    void refresh();

signals:
    void modelsChanged();
    void reachableChanged();
    void resolvedModelChanged();

private:
    void apply(const QStringList &models);
    /// Notifies resolvedModelChanged when the resolved model is not the one last shown.
    void notifyResolvedModel();

    SettingsGroups &m_settings;
    Probe m_probe;
    BackgroundRunner m_runInBackground;
    QStringList m_models;
    bool m_reachable = false;
    QString m_shownResolvedModel;
};
