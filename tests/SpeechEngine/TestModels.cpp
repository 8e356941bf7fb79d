#include "TestModels.h"

#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <unistd.h>

std::filesystem::path whisperHeaderPath()
{
    return testDataPath(QStringLiteral("whisper/header-multilingual.bin")).toStdString();
}

std::filesystem::path largeV3HeaderPath()
{
    return testDataPath(QStringLiteral("whisper/header-large-v3.bin")).toStdString();
}

const std::filesystem::path &testModelFile(const std::string &type)
{
    static std::map<std::string, std::filesystem::path> files;
    auto it = files.find(type);
    if (it != files.end())
        return it->second;
    const auto folder = std::filesystem::temp_directory_path()
        / ("dictane-engine-test-" + std::to_string(getpid()) + "-" + type);
    std::filesystem::create_directories(folder);
    modelgenerator::GeneratorOptions options;
    options.state = 64;
    options.heads = 2;
    options.audioLayers = 2;
    options.textLayers = 2;
    options.type = type;
    options.seed = 7;
    const auto file = folder / "ggml-model.bin";
    modelgenerator::generateModel(whisperHeaderPath(), options, file);
    // Cleaned up when the process ends; a crashed run leaves a few megabytes in /tmp.
    static struct Cleanup {
        std::vector<std::filesystem::path> folders;
        ~Cleanup()
        {
            for (const auto &f : folders)
                std::filesystem::remove_all(f);
        }
    } cleanup;
    cleanup.folders.push_back(folder);
    return files.emplace(type, file).first->second;
}

std::shared_ptr<const speechengine::Model> testModel(const std::string &type)
{
    static std::map<std::string, std::shared_ptr<const speechengine::Model>> models;
    auto &model = models[type];
    if (!model)
        model = speechengine::Model::loadFile(testModelFile(type));
    return model;
}

std::vector<std::byte> readBytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

std::vector<float> sine(float frequency, double seconds, float amplitude)
{
    std::vector<float> samples(size_t(seconds * speechengine::kSampleRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude
            * float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / speechengine::kSampleRate));
    return samples;
}
