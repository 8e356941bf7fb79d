// history.json as the history service reads it, and what it writes of that read back.

#include "FuzzTargetSupport.h"

#include "Services/TranscriptionHistoryService.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::ensureCoreApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto entries = TranscriptionHistoryService::decode(bytes);
    if (!entries)
        return 0;
    // What was read is written, and what is written reads again.
    if (!TranscriptionHistoryService::decode(TranscriptionHistoryService::encode(*entries)))
        std::abort();
    return 0;
}
