#include "App/LocalModelState.h"

#include "Services/LocalTranscriptionService.h"

// Apart from LocalModelState.cpp, so that programs and tests with an engine of their own do not
// link the engine service.
LocalModelState::LocalEngine LocalModelState::LocalEngine::live()
{
    return {
        [](const QString &modelName) { LocalTranscriptionService::shared().prepare(modelName); },
        [](const QString &modelName, const std::function<void(double)> &progress) {
            return LocalTranscriptionService::shared().downloadAndInstall(modelName, progress).toLocalFile();
        },
    };
}
