// version.json as the update server answers it: the manifest is read, its version compared with
// the running one and with the last attempted install, and its archive address checked, as a
// check does before any download.

#include "Platform/HttpClient.h"
#include "Services/Update/UpdateVersion.h"
#include "Services/UpdateService.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    HttpResponse response;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const UpdateService::Manifest manifest = UpdateService::readManifest(response);
        // Against the running version and the version of an install that did not take.
        UpdateVersion::isNewer(manifest.version, QStringLiteral("1.2.3"));
        UpdateVersion::isNewer(QStringLiteral("1.2.3"), manifest.version);
        UpdateVersion::isSameRelease(manifest.version, QStringLiteral("2.0.0"));
        UpdateService::archiveUrlOf(manifest, QUrl(QStringLiteral("https://updates.example.org/dictane")));
    } catch (const std::exception &error) {
        UpdateService::friendlyMessage(error);
    }
    return 0;
}
