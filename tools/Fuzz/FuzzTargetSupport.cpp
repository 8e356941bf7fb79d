#include "FuzzTargetSupport.h"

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
    static std::unique_ptr<QCoreApplication> application;
    if (application)
        return;
    static int argc = 1;
    static char name[] = "dictane-fuzz";
    static char *argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QCoreApplication>(argc, argv);
}

std::filesystem::path writeInputFile(std::span<const uint8_t> bytes, const std::string &suffix)
{
    const auto path = processFolder() / ("input" + suffix);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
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
