// Benchmark of the on-device engine, side by side with a reference implementation's command-line
// program when one is given.
//
//     dictane-engine-benchmark [--reference /path/to/whisper-cli] [--runs 5] [--threads 4,8]
//         [--sizes tiny,small,large-v3-turbo] [--types f16,q5_0,q5_1,q8_0] [--work /tmp/dictane-bench]
//         [--reference-spin ROUNDS] [--reference-flash-attention on|off]
//     dictane-engine-benchmark --idle [--runs 5] [--program PATH]
//
// It generates the models (seeded random weights on the header fixtures) and a 10-second German
// clip spoken by espeak-ng into the work folder, once. Each measurement is a whole process: our
// dictane-transcribe and the reference, run in turns (ours, reference, ours, ...) so that the load
// of a shared machine falls on both alike. Both decode greedily, text only, without fallback, in
// German, so that they decode the same number of tokens. The table holds the medians of the runs:
// load, mel, encoder, decoder time per token, whole-process wall time and peak resident memory,
// with the ratio ours / reference.
//
// The reference runs as a user runs it, with its own defaults (flash attention on, OpenMP's own
// spin), unless told otherwise: --reference-spin sets GOMP_SPINCOUNT for it (3000 rounds is what
// our threads spin), --reference-flash-attention off runs it with -nfa.

#include "IdleProgram.h"
#include "ModelGenerator/ModelGenerator.h"
#include "Platform/Media/AudioFileDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kClipSeconds = 10;
constexpr int kSampleRate = 16000;
const char *const kClipText = "Guten Morgen, wie geht es dir? Heute ist ein schöner Tag. Ich diktiere einen "
                              "kurzen Text, damit die Spracherkennung etwas zu tun hat, und lese ihn danach "
                              "noch einmal in Ruhe durch.";

struct Options {
    fs::path reference;
    fs::path work = fs::temp_directory_path() / "dictane-engine-benchmark";
    fs::path transcribe = DICTANE_TRANSCRIBE;
    fs::path data = DICTANE_WHISPER_DATA;
    int runs = 5;
    std::vector<std::string> sizes { "tiny", "small", "large-v3-turbo" };
    std::vector<std::string> types { "f16", "q5_0", "q5_1", "q8_0" };
    std::vector<int> threads { 4, 8 };
    /// GOMP_SPINCOUNT for the reference; empty: its default.
    std::string referenceSpin;
    bool referenceFlashAttention = true;
};

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

/// One stage's figure of one run; nullopt when the program did not report it.
using Figure = std::optional<double>;

struct Measurement {
    Figure load, mel, encode, perToken, wall, peakMegabytes;
    int tokens = -1;
};

struct ProcessResult {
    std::string output;
    double wall = 0.0;
    double peakMegabytes = 0.0;
    int status = -1;
};

/// The environment of the reference: ours, and the spin of its OpenMP threads when one was asked
/// for and the caller did not set their waiting. OpenMP's default spin lets the reference's threads
/// spin longer than ours; on a shared, loaded machine that makes every one of its loops wait for
/// descheduled spinning threads, and 3000 rounds (as long as ours spin) is the fairer comparison.
std::vector<std::string> referenceEnvironment(const Options &options)
{
    std::vector<std::string> variables;
    bool waitingSet = false;
    for (char **e = environ; *e; ++e) {
        variables.emplace_back(*e);
        waitingSet = waitingSet || variables.back().starts_with("GOMP_SPINCOUNT=")
            || variables.back().starts_with("OMP_WAIT_POLICY=");
    }
    if (!waitingSet && !options.referenceSpin.empty())
        variables.emplace_back("GOMP_SPINCOUNT=" + options.referenceSpin);
    return variables;
}

std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (const std::string &s : strings)
        result.push_back(const_cast<char *>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

ProcessResult runProcess(const std::vector<std::string> &arguments, const fs::path &outputFile,
    const std::vector<std::string> *environment = nullptr)
{
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = environment ? pointers(*environment) : std::vector<char *> {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ProcessResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error
        = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputFile);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

Figure match(const std::string &text, const std::regex &pattern, double scale = 1.0)
{
    std::smatch m;
    if (!std::regex_search(text, m, pattern))
        return std::nullopt;
    return std::stod(m[1].str()) * scale;
}

Measurement measureOurs(const Options &options, const fs::path &model, const fs::path &clip, int threads)
{
    const ProcessResult run = runProcess(
        { options.transcribe.string(), "--model", model.string(), "--audio", clip.string(), "--language",
            "de", "--threads", std::to_string(threads), "--no-fallback", "--no-timestamps" },
        options.work / "ours.log");
    if (run.status != 0)
        throw std::runtime_error("dictane-transcribe failed:\n" + run.output);
    Measurement m;
    m.wall = run.wall;
    m.peakMegabytes = run.peakMegabytes;
    m.load = match(run.output, std::regex(R"(load ([0-9.]+) s)"));
    m.mel = match(run.output, std::regex(R"(mel ([0-9.]+) s)"));
    m.encode = match(run.output, std::regex(R"(encode ([0-9.]+) s)"));
    m.perToken = match(run.output, std::regex(R"(([0-9.]+) ms/step)"), 1e-3);
    if (const Figure tokens = match(run.output, std::regex(R"(\(([0-9]+) tokens)")))
        m.tokens = int(*tokens);
    return m;
}

Measurement measureReference(const Options &options, const fs::path &model, const fs::path &clip, int threads)
{
    static const std::vector<std::string> environment = referenceEnvironment(options);
    std::vector<std::string> arguments { options.reference.string(), "-m", model.string(), "-f",
        clip.string(), "-l", "de", "-t", std::to_string(threads), "-nt", "-nf", "-bs", "1", "-bo", "1", "-mc",
        "0" };
    if (!options.referenceFlashAttention)
        arguments.emplace_back("-nfa");
    const ProcessResult run = runProcess(arguments, options.work / "reference.log", &environment);
    if (run.status != 0)
        throw std::runtime_error("the reference failed:\n" + run.output);
    Measurement m;
    m.wall = run.wall;
    m.peakMegabytes = run.peakMegabytes;
    m.load = match(run.output, std::regex(R"(load time =\s*([0-9.]+) ms)"), 1e-3);
    m.mel = match(run.output, std::regex(R"(mel time =\s*([0-9.]+) ms)"), 1e-3);
    m.encode = match(run.output, std::regex(R"(encode time =\s*([0-9.]+) ms)"), 1e-3);
    // The time of its single-token decoder calls, without the batched prompt.
    m.perToken = match(run.output,
        std::regex(R"(decode time =\s*[0-9.]+ ms /\s*[0-9]+ runs \(\s*([0-9.]+) ms per run)"), 1e-3);
    if (const Figure runs = match(run.output, std::regex(R"(decode time =\s*[0-9.]+ ms /\s*([0-9]+) runs)")))
        m.tokens = int(*runs);
    return m;
}

Figure median(std::vector<Measurement> &runs, Figure Measurement::*field)
{
    std::vector<double> values;
    for (const Measurement &m : runs) {
        if (m.*field)
            values.push_back(*(m.*field));
    }
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string cell(Figure ours, Figure reference, double scale, const char *format)
{
    char text[96];
    if (!ours)
        return "-";
    std::snprintf(text, sizeof text, format, *ours * scale);
    std::string result = text;
    if (reference && *reference > 0.0) {
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, " / ");
        result += ratio;
        std::snprintf(text, sizeof text, format, *reference * scale);
        result += text;
        std::snprintf(ratio, sizeof ratio, " (%.2f)", *ours / *reference);
        result += ratio;
    }
    return result;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void writeWav(const fs::path &file, const std::vector<float> &samples)
{
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (float s : samples)
        u16(uint16_t(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

/// The clip both programs transcribe: espeak-ng's German voice, 16 kHz, exactly 10 seconds.
fs::path clip(const Options &options)
{
    const fs::path file = options.work / "clip-de-10s.wav";
    if (fs::exists(file))
        return file;
    const fs::path spoken = options.work / "espeak.wav";
    const ProcessResult run
        = runProcess({ "/usr/bin/espeak-ng", "-v", "de", "-s", "150", "-w", spoken.string(), kClipText },
            options.work / "espeak.log");
    if (run.status != 0)
        throw std::runtime_error("espeak-ng failed:\n" + run.output);
    const DecodedSamples decoded = decodeAudioFileTo16kMono(spoken);
    std::vector<float> samples(decoded.begin(), decoded.end());
    samples.resize(size_t(kClipSeconds * kSampleRate), 0.0f);
    writeWav(file, samples);
    return file;
}

fs::path model(const Options &options, const std::string &sizes, const std::string &type)
{
    const fs::path file = options.work / (sizes + "-" + type + ".bin");
    if (fs::exists(file))
        return file;
    modelgenerator::GeneratorOptions generator = modelgenerator::sizesNamed(sizes);
    generator.type = type;
    const bool large = sizes.starts_with("large");
    const fs::path header = options.data / (large ? "header-large-v3.bin" : "header-multilingual.bin");
    std::cerr << "generating " << file.string() << '\n';
    const fs::path partial = file.string() + ".part";
    modelgenerator::generateModel(header, generator, partial);
    fs::rename(partial, file);
    return file;
}

int usage()
{
    std::cerr << "usage: dictane-engine-benchmark [--reference CLI] [--runs N] [--threads 4,8]\n"
                 "       [--sizes tiny,small,large-v3-turbo] [--types f16,q5_0,q5_1,q8_0] [--work FOLDER]\n"
                 "       [--transcribe PATH] [--data FOLDER]\n"
                 "       [--reference-spin ROUNDS] [--reference-flash-attention on|off]\n"
                 "       dictane-engine-benchmark --idle [--runs N] [--program PATH]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == "--idle")
        return runIdleBenchmark(argc - 2, argv + 2);
    Options options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (i + 1 >= argc)
                return usage();
            const std::string value = argv[++i];
            if (arg == "--reference")
                options.reference = fs::absolute(value);
            else if (arg == "--runs")
                options.runs = std::max(1, std::stoi(value));
            else if (arg == "--threads") {
                options.threads.clear();
                for (const std::string &t : splitList(value))
                    options.threads.push_back(std::stoi(t));
            } else if (arg == "--sizes")
                options.sizes = splitList(value);
            else if (arg == "--types")
                options.types = splitList(value);
            else if (arg == "--work")
                options.work = value;
            else if (arg == "--transcribe")
                options.transcribe = value;
            else if (arg == "--data")
                options.data = value;
            else if (arg == "--reference-spin")
                options.referenceSpin = std::to_string(std::max(0, std::stoi(value)));
            else if (arg == "--reference-flash-attention") {
                if (value != "on" && value != "off")
                    return usage();
                options.referenceFlashAttention = value == "on";
            } else
                return usage();
        }
    } catch (const std::exception &) {
        return usage();
    }

    try {
        limitMediaLibraryLogging();
        fs::create_directories(options.work);
        const fs::path audio = clip(options);
        const bool withReference = !options.reference.empty();
        std::printf("load average before: %s\n", loadAverage().c_str());
        std::printf("%d runs each, medians%s\n", options.runs,
            withReference ? "; cells: ours / reference (ratio)" : "");
        if (withReference) {
            bool defaults = options.referenceFlashAttention;
            for (const std::string &v : referenceEnvironment(options)) {
                if (v.starts_with("GOMP_") || v.starts_with("OMP_")) {
                    std::printf("reference runs with %s\n", v.c_str());
                    defaults = false;
                }
            }
            if (!options.referenceFlashAttention)
                std::printf("reference runs with flash attention off (-nfa)\n");
            if (defaults)
                std::printf("reference runs with its own defaults\n");
        }
        std::printf("\n");
        std::printf("| model | threads | load s | mel ms | encoder s | decoder ms/token | wall s | peak MB | "
                    "tokens |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        for (const std::string &sizes : options.sizes) {
            for (const std::string &type : options.types) {
                const fs::path file = model(options, sizes, type);
                for (int threads : options.threads) {
                    std::vector<Measurement> ours, reference;
                    for (int run = 0; run < options.runs; ++run) {
                        ours.push_back(measureOurs(options, file, audio, threads));
                        if (withReference)
                            reference.push_back(measureReference(options, file, audio, threads));
                    }
                    const auto pair = [&](Figure Measurement::*field, double scale, const char *format) {
                        return cell(median(ours, field),
                            withReference ? median(reference, field) : std::nullopt, scale, format);
                    };
                    std::string tokens = std::to_string(ours.front().tokens);
                    if (withReference)
                        tokens += " / " + std::to_string(reference.front().tokens);
                    std::printf("| %s %s | %d | %s | %s | %s | %s | %s | %s | %s |\n", sizes.c_str(),
                        type.c_str(), threads, pair(&Measurement::load, 1.0, "%.2f").c_str(),
                        pair(&Measurement::mel, 1e3, "%.0f").c_str(),
                        pair(&Measurement::encode, 1.0, "%.2f").c_str(),
                        pair(&Measurement::perToken, 1e3, "%.2f").c_str(),
                        pair(&Measurement::wall, 1.0, "%.2f").c_str(),
                        pair(&Measurement::peakMegabytes, 1.0, "%.0f").c_str(), tokens.c_str());
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\nload average after: %s\n", loadAverage().c_str());
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
