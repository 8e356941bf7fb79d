#include "Services/LocalModelStore.h"

#include "Services/AppSupportPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <mutex>

namespace {

// The model ids of the program map to quantised files of one hub repository.
struct HubModel {
    const char *id;
    const char *file;
};
constexpr std::array hubModels {
    HubModel { "openai_whisper-small_216MB", "ggml-small-q5_1.bin" },
    HubModel { "openai_whisper-large-v3-v20240930_turbo_632MB", "ggml-large-v3-turbo-q5_0.bin" },
    HubModel { "openai_whisper-large-v3-v20240930_626MB", "ggml-large-v3-q5_0.bin" },
};

const QString hubRepository = QStringLiteral("ggerganov/whisper.cpp");
const QString hubAddress = QStringLiteral("https://huggingface.co");

// "ggml" as a little-endian uint32 (0x67676d6c).
constexpr char modelMagic[4] = { 'l', 'm', 'g', 'g' };

std::mutex overridesMutex;
QString dataDirectoryOverride;
QUrl hubBaseOverride;

QString withoutTrailingSlash(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

const QString LocalModelStore::modelFileName = QStringLiteral("ggml-model.bin");

QString LocalModelStore::dataDirectory()
{
    {
        std::lock_guard lock(overridesMutex);
        if (!dataDirectoryOverride.isEmpty())
            return dataDirectoryOverride;
    }
    return AppSupportPaths::appSupportDirectory();
}

void LocalModelStore::setDataDirectoryOverride(const QString &folder)
{
    std::lock_guard lock(overridesMutex);
    dataDirectoryOverride = folder;
}

QString LocalModelStore::modelsDirectory()
{
    return dataDirectory() + QStringLiteral("/models/ggml");
}

QString LocalModelStore::downloadsDirectory()
{
    return dataDirectory() + QStringLiteral("/models/downloads");
}

QString LocalModelStore::modelFolder(const QString &name)
{
    return modelsDirectory() + QLatin1Char('/') + name;
}

bool LocalModelStore::isSafeModelName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QStringLiteral("..")))
        return false;
    for (const QChar ch : name) {
        if (ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool LocalModelStore::isUsableModel(const QString &folder)
{
    return startsWithModelMagic(folder + QLatin1Char('/') + modelFileName);
}

bool LocalModelStore::setAsideDamagedModel(const QString &folder)
{
    const QString file = folder + QLatin1Char('/') + modelFileName;
    const QString damaged = file + QStringLiteral(".damaged");
    QFile::remove(damaged);
    if (!QFile::rename(file, damaged))
        return false;
    emit changes().modelsChanged();
    return true;
}

LocalModelStoreChanges &LocalModelStore::changes()
{
    // Never destroyed, and on the main thread even when a worker asks first: detached workers may
    // announce while the program exits.
    static LocalModelStoreChanges *const instance = [] {
        auto *changes = new LocalModelStoreChanges;
        if (QCoreApplication *application = QCoreApplication::instance())
            changes->moveToThread(application->thread());
        return changes;
    }();
    return *instance;
}

bool LocalModelStore::startsWithModelMagic(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char head[sizeof modelMagic] = {};
    return file.read(head, sizeof head) == sizeof head && std::equal(head, head + sizeof head, modelMagic);
}

std::optional<QString> LocalModelStore::hubFileName(const QString &name)
{
    for (const HubModel &model : hubModels) {
        if (name == QLatin1String(model.id))
            return QString::fromLatin1(model.file);
    }
    return std::nullopt;
}

QUrl LocalModelStore::downloadURL(const QString &hubFile)
{
    const QString base = withoutTrailingSlash(hubBaseURL().toString());
    return QUrl(base + QLatin1Char('/') + hubRepository + QStringLiteral("/resolve/main/")
        + QString::fromLatin1(QUrl::toPercentEncoding(hubFile)));
}

QUrl LocalModelStore::pageURL(const QString &hubFileOrName)
{
    // Always the real hub: a page is opened in the user's browser, never fetched by a test.
    return QUrl::fromEncoded(hubAddress.toLatin1() + '/' + hubRepository.toLatin1() + "/blob/main/"
            + QUrl::toPercentEncoding(hubFileOrName),
        QUrl::StrictMode);
}

QUrl LocalModelStore::hubBaseURL()
{
    std::lock_guard lock(overridesMutex);
    return hubBaseOverride.isEmpty() ? QUrl(hubAddress) : hubBaseOverride;
}

void LocalModelStore::setHubBaseURLOverride(const QUrl &base)
{
    std::lock_guard lock(overridesMutex);
    hubBaseOverride = base;
}
