// Answers of the local Ollama server: the model list and the chat answer. Input: status byte,
// content-type byte, body.

#include "FuzzTargetSupport.h"

#include "Core/Errors.h"
#include "Services/LLMService.h"
#include "Services/OllamaService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::ensureCoreApplication();
    auto transport = std::make_shared<fuzzing::FixedAnswerTransport>(
        fuzzing::answerFrom(std::span<const uint8_t>(data, size)));

    OllamaService(transport).installedModels();
    try {
        LLMService(transport).completeOllama(
            QStringLiteral("Text"), QStringLiteral("Prompt"), QStringLiteral("llama3.2:3b"), 0.2);
    } catch (const UserFacingError &) {
    }
    return 0;
}
