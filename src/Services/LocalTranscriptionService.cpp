#include "Services/LocalTranscriptionService.h"

#include "Services/LocalModelStore.h"
#include "Services/TextUtilities.h"

#include <QCollator>
#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>

// ---- LocalTranscriptionModel

QString LocalTranscriptionModel::displayName(const QString &name)
{
    if (name.contains(QLatin1String("small")))
        return QStringLiteral("Whisper Small");
    if (name.contains(QLatin1String("base")))
        return QStringLiteral("Whisper Base");
    if (name.contains(QLatin1String("tiny")))
        return QStringLiteral("Whisper Tiny");
    if (name.contains(QLatin1String("turbo")))
        return QStringLiteral("Whisper Large v3 Turbo");
    if (name.contains(QLatin1String("large-v3")))
        return QStringLiteral("Whisper Large v3");
    QString shown = name;
    shown.remove(QLatin1String("openai_"));
    shown.replace(QLatin1Char('_'), QLatin1Char(' '));
    shown.replace(QLatin1Char('-'), QLatin1Char(' '));
    return shown;
}

QString LocalTranscriptionModel::shortDisplayName() const
{
    const QString full = displayName(id);
    if (full == QLatin1String("Whisper Large v3 Turbo"))
        return QStringLiteral("Whisper Turbo");
    if (full == QLatin1String("Whisper Large v3"))
        return QStringLiteral("Whisper Large");
    return full;
}

size_t qHash(const LocalTranscriptionModel &model, size_t seed) noexcept
{
    return qHashMulti(seed, model.id, model.url, model.isInstalled);
}

// ---- LocalTranscriptionError

LocalTranscriptionError::LocalTranscriptionError(Kind kind, QString payload, QString description)
    : UserFacingError(std::move(description))
    , m_kind(kind)
    , m_payload(std::move(payload))
{ }

LocalTranscriptionError LocalTranscriptionError::modelMissing(const QString &folderPath)
{
    return { Kind::modelMissing, folderPath, QStringLiteral("Lokales Modell fehlt: ") + folderPath };
}

LocalTranscriptionError LocalTranscriptionError::downloadedModelInvalid(const QString &modelName)
{
    return { Kind::downloadedModelInvalid, modelName,
        QStringLiteral("Das geladene Modell ist unvollständig: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::noText()
{
    return { Kind::noText, QString(), QStringLiteral("Das lokale Modell hat keinen Text erkannt.") };
}

LocalTranscriptionError LocalTranscriptionError::modelNotDownloadable(const QString &modelName)
{
    return { Kind::modelNotDownloadable, modelName,
        QStringLiteral("Dieses Modell kann nicht heruntergeladen werden: ") + modelName };
}

LocalTranscriptionError LocalTranscriptionError::downloadFailed(int httpStatus)
{
    const QString status = QString::number(httpStatus);
    return { Kind::downloadFailed, status,
        QStringLiteral("Der Download des Modells ist fehlgeschlagen (HTTP-Status %1).").arg(status) };
}

// ---- Model store

QString LocalTranscriptionService::smallModelName()
{
    return QStringLiteral("openai_whisper-small_216MB");
}

QString LocalTranscriptionService::largeTurboModelName()
{
    return QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
}

QString LocalTranscriptionService::largeModelName()
{
    return QStringLiteral("openai_whisper-large-v3-v20240930_626MB");
}

namespace {

// The recommended models, in the order the pickers show them first.
int recommendedRank(const QString &name)
{
    if (name == LocalTranscriptionService::smallModelName())
        return 0;
    if (name == LocalTranscriptionService::largeTurboModelName())
        return 1;
    if (name == LocalTranscriptionService::largeModelName())
        return 2;
    return 3;
}

LocalTranscriptionModel modelRecord(const QString &name, bool installed)
{
    return { name, QUrl::fromLocalFile(LocalModelStore::modelFolder(name)), installed };
}

} // namespace

QString LocalTranscriptionService::normalizedModelName(const QString &name)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    return trimmed.isEmpty() ? smallModelName() : trimmed;
}

bool LocalTranscriptionService::isModelInstalled(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    return LocalModelStore::isSafeModelName(normalized)
        && LocalModelStore::isUsableModel(LocalModelStore::modelFolder(normalized));
}

QList<LocalTranscriptionModel> LocalTranscriptionService::installedModels()
{
    // Hidden entries are skipped by the filter; unsafe names could be listed but never loaded,
    // so they are left out too.
    const QDir store(LocalModelStore::modelsDirectory());
    QList<LocalTranscriptionModel> models;
    for (const QString &entry :
        store.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (LocalModelStore::isSafeModelName(entry)
            && LocalModelStore::isUsableModel(LocalModelStore::modelFolder(entry)))
            models.append(modelRecord(entry, true));
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(models.begin(), models.end(), [&](const auto &a, const auto &b) {
        const int rankA = recommendedRank(a.id);
        const int rankB = recommendedRank(b.id);
        if (rankA != rankB)
            return rankA < rankB;
        if (rankA < 3)
            return false;
        return collator.compare(
                   LocalTranscriptionModel::displayName(a.id), LocalTranscriptionModel::displayName(b.id))
            < 0;
    });
    return models;
}

QString LocalTranscriptionService::resolvedModelName(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    if (isModelInstalled(normalized))
        return normalized;
    const QList<LocalTranscriptionModel> installed = installedModels();
    return installed.isEmpty() ? normalized : installed.first().id;
}

QList<LocalTranscriptionModel> LocalTranscriptionService::modelOptions()
{
    const QList<LocalTranscriptionModel> installed = installedModels();
    QHash<QString, LocalTranscriptionModel> installedById;
    QStringList candidates { smallModelName(), largeTurboModelName(), largeModelName() };
    for (const LocalTranscriptionModel &model : installed) {
        installedById.insert(model.id, model);
        candidates.append(model.id);
    }

    QList<LocalTranscriptionModel> options;
    QSet<QString> taken;
    for (const QString &candidate : candidates) {
        const QString name = normalizedModelName(candidate);
        if (taken.contains(name))
            continue;
        taken.insert(name);
        const auto found = installedById.constFind(name);
        options.append(found != installedById.cend() ? *found : modelRecord(name, false));
    }
    return options;
}

QUrl LocalTranscriptionService::modelPageURL(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    return LocalModelStore::pageURL(LocalModelStore::hubFileName(normalized).value_or(normalized));
}

QUrl LocalTranscriptionService::recommendedFastModelPageURL()
{
    return modelPageURL(smallModelName());
}

QUrl LocalTranscriptionService::fastModelPageURL()
{
    return modelPageURL(largeTurboModelName());
}

QUrl LocalTranscriptionService::largeModelPageURL()
{
    return modelPageURL(largeModelName());
}

QString LocalTranscriptionService::modelsDirectory()
{
    return LocalModelStore::modelsDirectory();
}

void LocalTranscriptionService::setDataDirectoryForTesting(const QString &folder)
{
    LocalModelStore::setDataDirectoryOverride(folder);
}

void LocalTranscriptionService::setHubBaseURLForTesting(const QUrl &base)
{
    LocalModelStore::setHubBaseURLOverride(base);
}
