#include "Services/LocalModelStore.h"

#include "Core/NativePath.h"
#include "Services/AppSupportPaths.h"
#include "Services/LocalModelCatalog.h"
#include "SpeechEngine/SpeechEngine.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

using FileState = LocalModelStore::FileState;

// "ggml" as a little-endian uint32 (0x67676d6c).
constexpr char modelMagic[4] = { 'l', 'm', 'g', 'g' };

std::mutex overridesMutex;
QString dataDirectoryOverride;

// Tells one version of a file from another: replacing, cutting or writing a file, or changing
// its rights, gives it another inode or status change time, and no program can set the latter.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    friend bool operator==(const FileIdentity &a, const FileIdentity &b)
    {
        const auto same = [](const timespec &x, const timespec &y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified)
            && same(a.changed, b.changed);
    }
};

// None when nothing is there or it is no file (a folder in the file's place, for one).
std::optional<FileIdentity> identify(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity { info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
}

struct Verdict {
    FileIdentity identity;
    FileState state;
};

struct Verdicts {
    std::mutex mutex;
    QHash<QString, Verdict> byPath;
    // The files being checked in the background: one check per file at a time.
    QSet<QString> underWay;
    LocalModelStore::BackgroundRunner runner;
};

Verdicts &verdicts()
{
    // Never destroyed: a check in the background may end while the program exits.
    static auto *const instance = new Verdicts;
    return *instance;
}

bool onMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void announce()
{
    LocalModelStoreChanges &changes = LocalModelStore::changes();
    // Queued even on the main thread: a listing that finds a new verdict must not call back into
    // its caller.
    QMetaObject::invokeMethod(
        &changes, [&changes] { emit changes.modelsChanged(); }, Qt::QueuedConnection);
}

void record(const QString &path, const FileIdentity &identity, FileState state)
{
    {
        Verdicts &all = verdicts();
        std::lock_guard lock(all.mutex);
        all.byPath.insert(path, { identity, state });
    }
    announce();
}

// What the first bytes tell: no magic is a verdict the whole check would give too; the magic
// is only a good sign.
FileState firstBytesState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileState::unusable;
    char head[sizeof modelMagic] = {};
    const bool magic
        = file.read(head, sizeof head) == sizeof head && std::equal(head, head + sizeof head, modelMagic);
    return magic ? FileState::usable : FileState::damaged;
}

LocalTranscriptionModel modelRecord(const QString &name, FileState state)
{
    return { name, QUrl::fromLocalFile(LocalModelStore::modelFolder(name)), state == FileState::usable,
        state == FileState::damaged };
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

// MARK: the state of a model file

FileState LocalModelStore::checkFile(const QString &path)
{
    try {
        speechengine::Model::checkFile(nativePath(path));
        return FileState::usable;
    } catch (const speechengine::ModelError &error) {
        return error.kind() == speechengine::ModelError::Kind::damaged ? FileState::damaged
                                                                       : FileState::unusable;
    } catch (...) {
        return FileState::unusable;
    }
}

FileState LocalModelStore::fileState(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + modelFileName;
    const std::optional<FileIdentity> identity = identify(path);
    if (!identity)
        return FileState::missing;

    Verdicts &all = verdicts();
    bool guessing = false;
    {
        std::lock_guard lock(all.mutex);
        const auto known = all.byPath.constFind(path);
        if (known != all.byPath.cend() && known->identity == *identity)
            return known->state;
        guessing = all.runner && onMainThread();
    }
    if (!guessing) {
        const FileState state = checkFile(path);
        record(path, *identity, state);
        return state;
    }

    const FileState guess = firstBytesState(path);
    if (guess != FileState::usable) {
        record(path, *identity, guess);
        return guess;
    }
    BackgroundRunner runner;
    {
        std::lock_guard lock(all.mutex);
        if (!all.underWay.contains(path)) {
            all.underWay.insert(path);
            runner = all.runner;
        }
    }
    // A check under way for an earlier version of the file announces its verdict; the listing
    // that follows finds this version unjudged and has it checked then.
    if (runner) {
        runner([path, identity = *identity] {
            const FileState state = checkFile(path);
            {
                Verdicts &all = verdicts();
                std::lock_guard lock(all.mutex);
                all.underWay.remove(path);
            }
            record(path, identity, state);
        });
    }
    return guess;
}

FileState LocalModelStore::modelState(const QString &name)
{
    const QString normalized = LocalModelCatalog::normalizedName(name);
    if (!isSafeModelName(normalized))
        return FileState::missing;
    return fileState(modelFolder(normalized));
}

void LocalModelStore::setBackgroundChecks(BackgroundRunner runner)
{
    Verdicts &all = verdicts();
    std::lock_guard lock(all.mutex);
    all.runner = std::move(runner);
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

// MARK: the listing

QList<LocalTranscriptionModel> LocalModelStore::installedModels()
{
    // Hidden entries are skipped by the filter; unsafe names could be listed but never loaded,
    // so they are left out too.
    const QDir store(modelsDirectory());
    QList<LocalTranscriptionModel> models;
    for (const QString &entry :
        store.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (isSafeModelName(entry) && fileState(modelFolder(entry)) == FileState::usable)
            models.append(modelRecord(entry, FileState::usable));
    }

    const int recommended = int(LocalModelCatalog::recommendedModelNames().size());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(models.begin(), models.end(), [&](const auto &a, const auto &b) {
        const int rankA = LocalModelCatalog::recommendedRank(a.id);
        const int rankB = LocalModelCatalog::recommendedRank(b.id);
        if (rankA != rankB)
            return rankA < rankB;
        if (rankA < recommended)
            return false;
        return collator.compare(LocalModelCatalog::displayName(a.id), LocalModelCatalog::displayName(b.id))
            < 0;
    });
    return models;
}

QList<LocalTranscriptionModel> LocalModelStore::modelOptions()
{
    const QList<LocalTranscriptionModel> installed = installedModels();
    QStringList candidates = LocalModelCatalog::recommendedModelNames();
    for (const LocalTranscriptionModel &model : installed)
        candidates.append(model.id);

    QList<LocalTranscriptionModel> options;
    QSet<QString> taken;
    for (const QString &candidate : candidates) {
        const QString name = LocalModelCatalog::normalizedName(candidate);
        if (taken.contains(name))
            continue;
        taken.insert(name);
        const auto found = std::find_if(installed.cbegin(), installed.cend(),
            [&](const LocalTranscriptionModel &model) { return model.id == name; });
        options.append(found != installed.cend() ? *found : modelRecord(name, modelState(name)));
    }
    return options;
}

QString LocalModelStore::resolvedModelName(const QString &name)
{
    const QString normalized = LocalModelCatalog::normalizedName(name);
    if (modelState(normalized) == FileState::usable)
        return normalized;
    const QList<LocalTranscriptionModel> installed = installedModels();
    return installed.isEmpty() ? normalized : installed.first().id;
}
