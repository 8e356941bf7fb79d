// history.json as the history service reads it, and what it writes of that read back; a file that
// does not read whole goes through the rescue of its complete entries, as at start-up.

#include "FuzzTargetSupport.h"

#include "Services/TranscriptionHistoryService.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::ensureCoreApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<HistoryEntry> rescued = TranscriptionHistoryService::salvage(bytes);
    const auto entries = TranscriptionHistoryService::decode(bytes);
    // A file that reads whole loses nothing to the rescue, which finds the same entries.
    if (entries && rescued != *entries)
        std::abort();
    // What was read or rescued is written, and what is written reads again, all of it.
    const auto reread = TranscriptionHistoryService::decode(TranscriptionHistoryService::encode(rescued));
    if (!reread || reread->size() != rescued.size())
        std::abort();
    return 0;
}
