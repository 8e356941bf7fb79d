// settings.json as the program reads it at start, and what it writes of that read back.

#include "FuzzTargetSupport.h"

#include "App/SettingsContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::ensureCoreApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const SettingsContainer::Decoded decoded = SettingsContainer::decode(bytes);
    SettingsContainer::decode(decoded.container.encode());
    return 0;
}
