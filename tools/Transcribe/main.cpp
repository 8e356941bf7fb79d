// Transcribes an audio file with a Whisper model and reports where the time went; the benchmark
// of the on-device engine.
//
//     dictane-transcribe --model models/ggml/openai_whisper-small_216MB --audio speech.wav
//         [--language de] [--threads 4] [--no-fallback] [--tokens] [--repeat 3]
//         [--max-initial-timestamp 1.0] [--no-timestamps]
//
// --model takes a model folder (with ggml-model.bin) or a model file. --no-fallback decodes once
// at temperature 0; --no-timestamps decodes text only; --tokens prints the token ids of every
// window; --repeat runs the transcription
// several times on the loaded model and reports each run.

#include "Platform/Media/AudioFileDecoder.h"
#include "SpeechEngine/SpeechEngine.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Gives back 2, so that main() can end with return usage(). A failure while loading, decoding or
// transcribing ends with 1 instead, which lets a script tell a wrong call from a failed run.
int usage()
{
    std::cerr
        << "usage: dictane-transcribe --model FOLDER|FILE --audio FILE [--language CODE] [--threads N]\n"
           "       [--no-fallback] [--no-timestamps] [--tokens] [--repeat N] [--max-initial-timestamp "
           "SECONDS]\n";
    return 2;
}

// Reads the steady clock, so a change of the system time during a run does not distort the result.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Option errors are caught inside the loop and end in the usage text. Errors of the real work are
// caught by the second try block and print their own message.
int main(int argc, char **argv)
{
    std::filesystem::path modelPath, audioPath;
    speechengine::TranscribeParams params;
    bool printTokens = false;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the value of the current option and moves i onto it, so the loop's ++i then
        // lands on the next option. With --threads 4 at i = 3, it returns argv[4], leaves i at 4,
        // and the loop goes on at 5. An option at the very end has no value and throws, which the
        // catch below turns into the usage text.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg);
            return argv[++i];
        };
        try {
            // A number that std::stoi or std::stof cannot read also throws into the catch below.
            // --repeat is raised to at least 1, so 0 or a negative count still gives one run.
            if (arg == "--model")
                modelPath = value();
            else if (arg == "--audio")
                audioPath = value();
            else if (arg == "--language")
                params.language = value();
            else if (arg == "--threads")
                params.threads = std::stoi(value());
            else if (arg == "--repeat")
                repeat = std::max(1, std::stoi(value()));
            else if (arg == "--max-initial-timestamp")
                params.maxInitialTimestamp = std::stof(value());
            else if (arg == "--no-fallback")
                params.temperatureFallbackCount = 0;
            else if (arg == "--no-timestamps")
                params.withoutTimestamps = true;
            else if (arg == "--tokens")
                printTokens = true;
            else
                return usage();
        } catch (const std::exception &) {
            return usage();
        }
    }
    if (modelPath.empty() || audioPath.empty())
        return usage();

    try {
        // The same start is set anew before each measured step, so loading, audio decoding and the
        // runs are timed apart.
        auto start = std::chrono::steady_clock::now();
        const auto model = std::filesystem::is_directory(modelPath)
            ? speechengine::Model::loadFolder(modelPath)
            : speechengine::Model::loadFile(modelPath);
        const double load = secondsSince(start);

        start = std::chrono::steady_clock::now();
        const DecodedSamples samples = decodeAudioFileTo16kMono(audioPath);
        const double audio = secondsSince(start);

        std::printf("load %.3f s, audio %.3f s (%.2f s of sound)\n", load, audio,
            double(samples.size()) / speechengine::kSampleRate);
        // One transcriber serves all runs: the model is loaded once, and its load time is not part
        // of any run's total.
        speechengine::Transcriber transcriber(model);
        for (int run = 0; run < repeat; ++run) {
            start = std::chrono::steady_clock::now();
            const auto results = transcriber.transcribe(samples, params);
            const double total = secondsSince(start);
            // Read right after transcribe(), before the next run on the same transcriber.
            const auto t = transcriber.lastTimings();
            // The text and tokens are printed for the first run; later runs add just their timing
            // line.
            if (run == 0) {
                for (const auto &result : results) {
                    std::printf("[%7.2f - %7.2f] (%s, T=%.1f, logprob %.2f, no-speech %.2f) %s\n",
                        result.startSeconds, result.endSeconds, result.language.c_str(), result.temperature,
                        result.averageLogProb, result.noSpeechProb, result.text.c_str());
                    if (printTokens) {
                        std::printf("tokens:");
                        for (size_t i = 0; i < result.tokens.size(); ++i)
                            std::printf(" %d(%.6f)", result.tokens[i], double(result.tokenProbs[i]));
                        std::printf("\n");
                    }
                }
            }
            // The averages are guarded against a count of 0 and then show 0.0. For example, 1.2 s
            // of decoding for 60 tokens gives 1000 * 1.2 / 60 = 20.0 ms per token.
            std::printf(
                "run %d: mel %.3f s, encode %.3f s (%d windows), decode %.3f s (%d tokens, %.1f ms/token), "
                "steps %.3f s (%d steps, %.2f ms/step), total %.3f s\n",
                run + 1, t.mel, t.encode, t.encodedWindows, t.decode, t.decodedTokens,
                t.decodedTokens ? 1000.0 * t.decode / t.decodedTokens : 0.0, t.decoderSteps,
                t.decoderStepCount, t.decoderStepCount ? 1000.0 * t.decoderSteps / t.decoderStepCount : 0.0,
                total);
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
