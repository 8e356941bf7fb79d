/*
 * Offers the local transcription models for selection and describes the chosen one. The choice
 * lives in the app settings, and install states are asked from LocalTranscriptionService at each
 * read, so nothing is cached here. The changed signal is sent when the state is replaced or
 * reports new settings, a model change or a download change.
 */
#include "Features/Settings/LocalModelChoices.h"

#include "Services/LocalTranscriptionService.h"

LocalModelChoices::LocalModelChoices(QObject *parent)
    : AppStateFollower(parent)
{
    connect(this, &AppStateFollower::appStateChanged, this, &LocalModelChoices::changed);
}

void LocalModelChoices::follow(AppState &appState)
{
    connect(&appState, &AppState::appSettingsChanged, this, &LocalModelChoices::changed);
    connect(&appState, &AppState::localModelChanged, this, &LocalModelChoices::changed);
    connect(&appState, &AppState::localModelDownloadChanged, this, &LocalModelChoices::changed);
}

QString LocalModelChoices::selected() const
{
    // The name is normalized on every read, so the methods below work on the normalized one;
    // without a state an empty name goes in.
    return LocalTranscriptionService::normalizedModelName(
        appState() ? appState()->appSettings().selectedLocalTranscriptionModelName : QString());
}

QVariantList LocalModelChoices::options() const
{
    QVariantList options;
    for (const LocalTranscriptionModel &model : LocalTranscriptionService::modelOptions()) {
        QString state = QStringLiteral("Nicht installiert");
        // Installed wins over damaged if both flags are set.
        if (model.isInstalled)
            state = QStringLiteral("Installiert");
        else if (model.isDamaged)
            state = QStringLiteral("Beschädigt");
        const QString label
            = LocalTranscriptionModel::displayName(model.id) + QStringLiteral(" \u00b7 ") + state;
        options.append(
            QVariantMap { { QStringLiteral("id"), model.id }, { QStringLiteral("label"), label } });
    }
    return options;
}

int LocalModelChoices::selectedIndex() const
{
    const QString name = selected();
    const QList<LocalTranscriptionModel> models = LocalTranscriptionService::modelOptions();
    // Walks the same modelOptions() order as options(), so the index fits its rows; a name not
    // among them gives -1.
    for (qsizetype i = 0; i < models.size(); ++i) {
        if (models[i].id == name)
            return static_cast<int>(i);
    }
    return -1;
}

bool LocalModelChoices::selectedInstalled() const
{
    return LocalTranscriptionService::isModelInstalled(selected());
}

bool LocalModelChoices::selectedDamaged() const
{
    return LocalTranscriptionService::isModelDamaged(selected());
}

QString LocalModelChoices::statusText() const
{
    // Damage is tested first, so a damaged model gets its error text whatever the installed check
    // says.
    if (selectedDamaged())
        return LocalTranscriptionError::modelDamaged(selected()).description();
    if (!selectedInstalled())
        return QStringLiteral("Das ausgewählte Modell wird beim Installieren lokal gespeichert.");
    return QStringLiteral("%1 lokale(s) Modell(e) für Dictanes Whisper-Engine installiert.")
        .arg(LocalTranscriptionService::installedModels().size());
}

QUrl LocalModelChoices::modelPageUrl() const
{
    return LocalTranscriptionService::modelPageURL(selected());
}

void LocalModelChoices::select(const QString &modelName)
{
    // The name is written as given, since selected() normalizes it when reading. Without a state
    // the choice is dropped.
    if (appState())
        appState()->setSettingsField(
            QStringLiteral("app"), QStringLiteral("selectedLocalTranscriptionModelName"), modelName);
}
