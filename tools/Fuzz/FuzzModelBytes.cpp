// Model files from the model hub: the check without the weights, the load, and a short run of a
// model that loads (the kernels read the tensors by the shapes the reader accepted). A run costs
// seconds under the sanitizers (the encoder's 1500 positions), so within one process only the
// first model of each set of sizes is run; an input replayed alone is always run.

#include "SpeechEngine/SpeechEngine.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace speechengine;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte *>(data), size);

    bool checked = false;
    try {
        Model::checkBytes(bytes);
        checked = true;
    } catch (const ModelError &) {
    }

    std::shared_ptr<const Model> model;
    try {
        model = Model::loadBytes(bytes);
    } catch (const ModelError &) {
    }
    // A file that passes the check loads, and the other way round.
    if (checked != bool(model))
        std::abort();
    if (!model)
        return 0;

    // Tiny networks only, so that one input stays a matter of milliseconds.
    const Hyperparameters &hp = model->hyperparameters();
    if (hp.audioState > 64 || hp.audioLayers > 2 || hp.textLayers > 2 || hp.melBins > 128)
        return 0;
    static std::set<std::string> runSizes;
    std::string sizes(sizeof hp, '\0');
    std::memcpy(sizes.data(), &hp, sizeof hp);
    if (!runSizes.insert(sizes).second)
        return 0;
    Transcriber transcriber(model);
    TranscribeParams params;
    params.threads = 1;
    params.sampleLength = 4;
    params.temperatureFallbackCount = 0;
    const std::vector<float> samples(kSampleRate / 10, 0.1f);
    transcriber.transcribe(samples, params);
    return 0;
}
