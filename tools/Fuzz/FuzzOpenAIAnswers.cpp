// Answers of OpenAI: the transcription (text), the chat completion (JSON) and the error answers
// both read. Input: status byte, content-type byte, body.

#include "FuzzTargetSupport.h"

#include "Core/Errors.h"
#include "Services/LLMService.h"
#include "Services/OpenAIAPI.h"
#include "Services/TranscriptionService.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::ensureCoreApplication();
    fuzzing::storeOpenAIKey();
    const std::span<const uint8_t> input(data, size);
    const HttpResponse answer = fuzzing::answerFrom(input);
    auto transport = std::make_shared<fuzzing::FixedAnswerTransport>(answer);

    OpenAIAPI::errorMessage(answer.body);

    static const QString recording = [] {
        const auto path = fuzzing::writeInputFile(std::span<const uint8_t>(), ".m4a");
        return QString::fromStdString(path.string());
    }();
    try {
        TranscriptionService(transport).transcribe(recording, { QStringLiteral("Dictane") }, QStringLiteral("de"));
    } catch (const UserFacingError &) {
    }
    try {
        LLMService(transport).completeOpenAI(
            QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::standard, 0.3);
    } catch (const UserFacingError &) {
    }
    return 0;
}
