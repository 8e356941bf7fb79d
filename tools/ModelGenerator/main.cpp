// Writes a Whisper model in the ggml layout with seeded random weights, for tests and benchmarks.
//
//     whisper-model-generator --header tests/Data/whisper/header-multilingual.bin
//         --sizes small --type q5_1 --output /tmp/small/ggml-model.bin
//
// --sizes sets all sizes at once; give it before --state, --heads and the layer counts. The large
// sizes take tests/Data/whisper/header-large-v3.bin, which
//
//     whisper-model-generator --large-v3-header --header tests/Data/whisper/header-multilingual.bin
//         --output tests/Data/whisper/header-large-v3.bin
//
// writes from the multilingual one.

#include "ModelGenerator/ModelGenerator.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: whisper-model-generator --header FILE --output FILE\n"
                 "       [--sizes tiny|small|large-v3|large-v3-turbo] [--state N] [--heads N]\n"
                 "       [--audio-layers N] [--text-layers N] [--type f32|f16|q8_0|q5_0|q5_1] [--seed N]\n"
                 "   or: whisper-model-generator --large-v3-header --header FILE --output FILE\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    modelgenerator::GeneratorOptions options;
    std::string header, output;
    bool largeV3Header = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--large-v3-header") {
                largeV3Header = true;
                continue;
            }
            if (i + 1 >= argc)
                return usage();
            const std::string value = argv[++i];
            if (arg == "--header")
                header = value;
            else if (arg == "--output")
                output = value;
            else if (arg == "--sizes")
                options = modelgenerator::sizesNamed(value);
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
    } catch (const std::exception &) {
        return usage();
    }
    if (header.empty() || output.empty())
        return usage();
    try {
        if (largeV3Header)
            modelgenerator::writeLargeV3Header(header, output);
        else
            modelgenerator::generateModel(header, options, output);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
