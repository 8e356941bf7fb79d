#include "FuzzTargetSupport.h"

#include "Platform/SecretStore.h"
#include "Services/KeychainService.h"

#include <QCoreApplication>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fuzzing {

namespace {

std::filesystem::path processFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("dictane-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("dictane-fuzz-" + std::to_string(::getpid())),
                ignored);
        });
        return path;
    }();
    return folder;
}

} // namespace

void ensureCoreApplication()
{
    // Never destroyed: at exit Qt's own globals may already be gone.
    static QCoreApplication *application = nullptr;
    if (application)
        return;
    static int argc = 1;
    static char name[] = "dictane-fuzz";
    static char *argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QCoreApplication(argc, argv);
}

std::filesystem::path writeInputFile(std::span<const uint8_t> bytes, const std::string &suffix)
{
    const auto path = processFolder() / ("input" + suffix);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

void storeOpenAIKey()
{
    class OneKeyStore final : public SecretStore {
    public:
        SecretLookup lookup(const QString &, const QString &) override
        {
            return SecretLookup::found("sk-fuzz");
        }
        void store(const QString &, const QString &, const QString &, const QByteArray &) override { }
        void remove(const QString &, const QString &) override { }
        UnlockOutcome unlock() override { return UnlockOutcome::unlocked; }
    };
    static const bool stored = [] {
        KeychainService::setStore(std::make_shared<OneKeyStore>());
        return true;
    }();
    (void)stored;
}

HttpResponse answerFrom(std::span<const uint8_t> bytes)
{
    static constexpr int statuses[] = { 200, 200, 200, 200, 400, 401, 404, 429, 500, 503, 0, 201 };
    static const QByteArray types[] = { "application/json", "application/json; charset=utf-8",
        "text/plain; charset=utf-8", "text/html", {} };
    HttpResponse response;
    response.status = statuses[(bytes.empty() ? 0 : bytes[0]) % std::size(statuses)];
    response.contentType = types[(bytes.size() < 2 ? 0 : bytes[1]) % std::size(types)];
    if (bytes.size() > 2)
        response.body = QByteArray(reinterpret_cast<const char *>(bytes.data() + 2), qsizetype(bytes.size() - 2));
    return response;
}

std::filesystem::path freshFolder()
{
    const auto path = processFolder() / "folder";
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
    return path;
}

} // namespace fuzzing
