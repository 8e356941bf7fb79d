/*
 * Probes for models in the background, then brings the list, the reachability and the settings up
 * to date in that order. The model in use is derived from the settings and the list; after a
 * change to either it is compared with the last announced name, so its signal fires just when the
 * name differs.
 */
#include "App/OllamaStatus.h"

#include "App/SettingsGroups.h"
#include "Core/Task.h"

#include <QPointer>

OllamaStatus::OllamaStatus(
    SettingsGroups &settings, Probe probe, BackgroundRunner runInBackground, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_probe(std::move(probe))
    , m_runInBackground(std::move(runInBackground))
    , m_shownResolvedModel(resolvedModel())
{
    connect(&m_settings, &SettingsGroups::appAssigned, this, &OllamaStatus::notifyResolvedModel);
}

QString OllamaStatus::resolvedModel() const
{
    const QString &chosen = m_settings.app().localLLMModel;
    if (!chosen.isEmpty())
        return chosen;
    if (!m_models.isEmpty())
        return m_models.first();
    return QStringLiteral("mistral:7b");
}

void OllamaStatus::refresh()
{
    if (!m_probe)
        return;
    QPointer<OllamaStatus> self(this);
    // The task holds its own copy of the probe and a guarded pointer, so probing needs nothing
    // from this object.
    m_runInBackground([self, probe = m_probe] {
        QStringList models;
        try {
            models = probe();
        } catch (...) {
            // The probe answers an empty list for every failure.
        }
        deliverTo(self, [models](OllamaStatus *status) { status->apply(models); });
    });
}

void OllamaStatus::apply(const QStringList &models)
{
    if (m_models != models) {
        m_models = models;
        emit modelsChanged();
    }
    if (m_reachable != !models.isEmpty()) {
        m_reachable = !models.isEmpty();
        emit reachableChanged();
    }
    // A chosen model is never replaced, listed or not.
    if (m_settings.app().localLLMModel.isEmpty() && !models.isEmpty()) {
        AppSettings settings = m_settings.app();
        settings.localLLMModel = models.first();
        m_settings.setApp(settings);
    }
    // Needed also when no setting was written: if the list becomes empty while none is chosen, the
    // model falls back to "mistral:7b".
    notifyResolvedModel();
}

void OllamaStatus::notifyResolvedModel()
{
    QString model = resolvedModel();
    if (model == m_shownResolvedModel)
        return;
    m_shownResolvedModel = std::move(model);
    emit resolvedModelChanged();
}
