#include "App/AppState.h"

#include "Services/LocalTranscriptionService.h"

// Apart from AppState.cpp, so that programs and tests with an engine of their own do not link
// the engine service.
AppState::LocalEngine AppState::LocalEngine::live()
{
    return {
        [](const QString &modelName) { LocalTranscriptionService::shared().prepare(modelName); },
        [](const QString &modelName, const std::function<void(double)> &progress) {
            return LocalTranscriptionService::shared().downloadAndInstall(modelName, progress).toLocalFile();
        },
    };
}
