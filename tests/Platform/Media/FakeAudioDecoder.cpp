// Stands in for dictane-audio-decoder in the tests (audiodecoderprocess::setProgramForTesting),
// started as the program starts the real one. What it does is written in the "audio file":
//
//     report                    answers with a reason that describes the process it runs in:
//                               "fds=0,1,2,3 stdin=null answer=fifo core=0 data=<bytes>"
//     send <hex bytes> <then>   writes the bytes ("-" for none) to the answer pipe as they are, then
//                               <then> is "stay" (waits to be killed) or "exit <status>"
//     samples <count> <then>    answers with <count> samples and the end, then <then>; sample i is
//                               (i % 65536) / 65536
//     fork <pid file> <command> starts a process that waits to be killed, holding the answer pipe
//                               too, writes its id to <pid file>, then does <command>

#include "Platform/Media/DecoderProtocol.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using decoderprotocol::kAnswerDescriptor;

std::string limitText(int resource)
{
    rlimit limit {};
    ::getrlimit(resource, &limit);
    return limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
}

std::string report()
{
    std::vector<int> fds;
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return "no /proc";
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != ::dirfd(folder))
            fds.push_back(std::stoi(entry->d_name));
    }
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    std::string text = "fds=";
    for (size_t i = 0; i < fds.size(); ++i)
        text += (i ? "," : "") + std::to_string(fds[i]);

    struct stat input {
    }, null {}, answer {};
    ::fstat(STDIN_FILENO, &input);
    ::stat("/dev/null", &null);
    text += input.st_rdev == null.st_rdev && S_ISCHR(input.st_mode) ? " stdin=null" : " stdin=other";
    ::fstat(kAnswerDescriptor, &answer);
    text += S_ISFIFO(answer.st_mode) ? " answer=fifo" : " answer=other";
    text += " core=" + limitText(RLIMIT_CORE) + " data=" + limitText(RLIMIT_DATA);
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    std::ifstream file(argv[3]);
    std::string command;
    file >> command;
    if (command == "report") {
        file.close();
        decoderprotocol::sendReason(kAnswerDescriptor, report());
        return 1;
    }
    if (command == "fork") {
        std::string pidFile;
        file >> pidFile >> command;
        const pid_t child = ::fork();
        if (child < 0)
            return 2;
        if (child == 0) {
            for (;;)
                ::pause();
        }
        const std::string written = pidFile + ".part";
        std::ofstream(written) << child;
        if (::rename(written.c_str(), pidFile.c_str()) != 0)
            return 2;
    }
    if (command == "samples") {
        size_t count = 0;
        file >> count;
        std::vector<float> block(decoderprotocol::kMostSamplesPerMessage);
        for (size_t at = 0; at < count; at += block.size()) {
            block.resize(std::min(block.size(), count - at));
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = float((at + i) % 65536) / 65536.0f;
            if (!decoderprotocol::send(kAnswerDescriptor, decoderprotocol::Message::Samples,
                    { reinterpret_cast<const char *>(block.data()), block.size() * sizeof(float) }))
                return 2;
        }
        if (!decoderprotocol::send(kAnswerDescriptor, decoderprotocol::Message::Done, {}))
            return 2;
    } else if (command == "send") {
        std::string hex;
        file >> hex;
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (::write(kAnswerDescriptor, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            return 2;
    } else {
        return 2;
    }
    std::string then;
    file >> then;
    if (then == "stay") {
        for (;;)
            ::pause();
    }
    int status = 0;
    file >> status;
    return status;
}
