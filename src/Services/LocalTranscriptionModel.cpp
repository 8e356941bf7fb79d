#include "Services/LocalTranscriptionModel.h"

#include "Services/LocalModelCatalog.h"

#include <QHashFunctions>

QString LocalTranscriptionModel::displayName(const QString &name)
{
    return LocalModelCatalog::displayName(name);
}

QString LocalTranscriptionModel::shortDisplayName() const
{
    return LocalModelCatalog::shortDisplayName(id);
}

size_t qHash(const LocalTranscriptionModel &model, size_t seed) noexcept
{
    return qHashMulti(seed, model.id, model.url, model.isInstalled, model.isDamaged);
}
