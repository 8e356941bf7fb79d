// Writes a Whisper model in the ggml layout with seeded random weights, for tests and benchmarks.
//
//     whisper-model-generator --header tests/Data/whisper/header-multilingual.bin
//         --sizes small --type q5_1 --output /tmp/small/ggml-model.bin
//
// --sizes sets all sizes at once; give it before --state, --heads and the layer counts.

#include "ModelGenerator/ModelGenerator.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: whisper-model-generator --header FILE --output FILE [--sizes tiny|small]\n"
                 "       [--state N] [--heads N] [--audio-layers N] [--text-layers N]\n"
                 "       [--type f32|f16|q8_0|q5_0|q5_1] [--seed N]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    modelgenerator::GeneratorOptions options;
    std::string header, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--header")
            header = value;
        else if (arg == "--output")
            output = value;
        else if (arg == "--sizes" && value == "tiny")
            options = modelgenerator::tinySizes();
        else if (arg == "--sizes" && value == "small")
            options = modelgenerator::smallSizes();
        else if (arg == "--state")
            options.state = std::stoi(value);
        else if (arg == "--heads")
            options.heads = std::stoi(value);
        else if (arg == "--audio-layers")
            options.audioLayers = std::stoi(value);
        else if (arg == "--text-layers")
            options.textLayers = std::stoi(value);
        else if (arg == "--type")
            options.type = value;
        else if (arg == "--seed")
            options.seed = std::stoull(value);
        else
            return usage();
    }
    if (header.empty() || output.empty())
        return usage();
    try {
        modelgenerator::generateModel(header, options, output);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
