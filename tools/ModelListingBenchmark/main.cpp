// How long the model store takes to list its models, on generated models of real size:
//
//     dictane-model-listing-benchmark [--sizes small,large-v3-turbo,large-v3] [--runs 5]
//         [--work /tmp/dictane-listing-benchmark]
//
// It generates the models into a store in the work folder once (as the hub's quantised files:
// q5_1 for small, q5_0 for the large ones), then lists the store as a worker does, checking each
// file on the spot: "first" lists files the store has not judged yet (each file's status is
// touched, which changes its identity but not its bytes), "first, cold" also drops the files from
// the page cache, as after a restart of the computer; "again" lists them once more. Then it lists
// them as the program's main thread does, which leaves the checks to a worker: "main thread,
// first, cold" is what the main thread waits for, "its checks, cold" what the worker takes. The
// table holds the medians in milliseconds.

#include "ModelGenerator/ModelGenerator.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionService.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Model {
    std::string sizes;
    std::string id;
    std::string type;
    std::string header;
};

const Model knownModels[] = {
    { "small", "openai_whisper-small_216MB", "q5_1", "header-multilingual.bin" },
    { "large-v3-turbo", "openai_whisper-large-v3-v20240930_turbo_632MB", "q5_0", "header-large-v3.bin" },
    { "large-v3", "openai_whisper-large-v3-v20240930_626MB", "q5_0", "header-large-v3.bin" },
};

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// A new status change time: the store sees a file it has not checked, with the same bytes.
void touchStatus(const fs::path &file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return;
    const timespec times[2] = { info.st_atim, info.st_mtim };
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void dropFromPageCache(const fs::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double milliseconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    std::vector<std::string> sizes { "small", "large-v3-turbo", "large-v3" };
    fs::path work = fs::temp_directory_path() / "dictane-listing-benchmark";
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--sizes")
            sizes = splitList(argv[i + 1]);
        else if (arg == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
        else if (arg == "--work")
            work = argv[i + 1];
        else {
            std::cerr << "usage: dictane-model-listing-benchmark [--sizes LIST] [--runs N] [--work DIR]\n";
            return 2;
        }
    }

    std::vector<fs::path> files;
    for (const std::string &size : sizes) {
        const auto known = std::find_if(
            std::begin(knownModels), std::end(knownModels), [&](const Model &m) { return m.sizes == size; });
        if (known == std::end(knownModels)) {
            std::cerr << "unknown size " << size << '\n';
            return 2;
        }
        const fs::path folder = work / "models" / "ggml" / known->id;
        const fs::path file = folder / "ggml-model.bin";
        if (!fs::exists(file)) {
            std::cerr << "generating " << file << '\n';
            fs::create_directories(folder);
            modelgenerator::GeneratorOptions options = modelgenerator::sizesNamed(size);
            options.type = known->type;
            modelgenerator::generateModel(fs::path(DICTANE_WHISPER_DATA) / known->header, options, file);
        }
        files.push_back(file);
    }
    LocalModelStore::setDataDirectoryOverride(QString::fromStdString(work.string()));

    std::vector<double> cold, first, again;
    qsizetype listed = 0;
    for (int run = 0; run < runs; ++run) {
        for (const fs::path &file : files) {
            touchStatus(file);
            dropFromPageCache(file);
        }
        cold.push_back(milliseconds([&] { listed = LocalTranscriptionService::installedModels().size(); }));
        for (const fs::path &file : files)
            touchStatus(file);
        first.push_back(milliseconds([&] { LocalTranscriptionService::installedModels(); }));
        again.push_back(milliseconds([&] { LocalTranscriptionService::installedModels(); }));
    }

    std::vector<std::function<void()>> queued;
    LocalModelStore::setBackgroundChecks(
        [&](std::function<void()> work) { queued.push_back(std::move(work)); });
    std::vector<double> mainThread, checks;
    for (int run = 0; run < runs; ++run) {
        for (const fs::path &file : files) {
            touchStatus(file);
            dropFromPageCache(file);
        }
        mainThread.push_back(milliseconds([&] { LocalTranscriptionService::installedModels(); }));
        checks.push_back(milliseconds([&] {
            for (const auto &work : std::exchange(queued, {}))
                work();
        }));
    }
    LocalModelStore::setBackgroundChecks({});

    std::printf("%zu model files, %lld listed as installed, medians of %d runs\n", files.size(),
        static_cast<long long>(listed), runs);
    std::printf("first, cold                %9.3f ms\n", median(cold));
    std::printf("first                      %9.3f ms\n", median(first));
    std::printf("again                      %9.3f ms\n", median(again));
    std::printf("main thread, first, cold   %9.3f ms\n", median(mainThread));
    std::printf("its checks, cold           %9.3f ms\n", median(checks));
    return 0;
}
