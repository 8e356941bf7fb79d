#include "SpeechEngine/ModelWeights.h"
#include "SpeechEngine/SpeechEngine.h"

#include <algorithm>
#include <cctype>

namespace speechengine {

TranscriptionCancelled::TranscriptionCancelled()
    : std::runtime_error("Die Transkription wurde abgebrochen.")
{ }

Model::Model(std::unique_ptr<ModelWeights> weights)
    : m_weights(std::move(weights))
{ }

Model::~Model() = default;

std::shared_ptr<const Model> Model::loadFolder(const std::filesystem::path &folder)
{
    return loadFile(folder / "ggml-model.bin");
}

std::shared_ptr<const Model> Model::loadFile(const std::filesystem::path &file)
{
    FileByteSource source(file);
    return std::shared_ptr<const Model>(new Model(ModelWeights::read(source)));
}

std::shared_ptr<const Model> Model::loadBytes(std::span<const std::byte> bytes)
{
    MemoryByteSource source(bytes);
    return std::shared_ptr<const Model>(new Model(ModelWeights::read(source)));
}

void Model::checkFile(const std::filesystem::path &file)
{
    FileByteSource source(file);
    ModelWeights::read(source, ModelWeights::Contents::layout);
}

void Model::checkBytes(std::span<const std::byte> bytes)
{
    MemoryByteSource source(bytes);
    ModelWeights::read(source, ModelWeights::Contents::layout);
}

const Hyperparameters &Model::hyperparameters() const
{
    return m_weights->hparams;
}

const SpecialTokens &Model::specialTokens() const
{
    return m_weights->special;
}

bool Model::isMultilingual() const
{
    return m_weights->special.languageCount > 0;
}

std::string_view Model::tokenBytes(int32_t token) const
{
    if (token < 0 || size_t(token) >= m_weights->vocabulary.size() || token >= m_weights->special.endOfText)
        return {};
    return m_weights->vocabulary[size_t(token)];
}

int32_t Model::languageToken(std::string_view code) const
{
    std::string lower(code);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto codes = whisperLanguageCodes();
    for (int32_t i = 0; i < m_weights->special.languageCount && size_t(i) < codes.size(); ++i) {
        if (lower == codes[size_t(i)])
            return m_weights->special.firstLanguage + i;
    }
    return -1;
}

std::string_view Model::languageCode(int32_t token) const
{
    const int32_t index = token - m_weights->special.firstLanguage;
    if (index < 0 || index >= m_weights->special.languageCount
        || size_t(index) >= whisperLanguageCodes().size())
        return {};
    return whisperLanguageCodes()[size_t(index)];
}

} // namespace speechengine
