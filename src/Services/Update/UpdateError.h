#pragma once

#include "Core/Errors.h"

/// Failures of the self-updater's own steps, with the German sentence the update section shows.
/// Transport and JSON failures keep their own types; UpdateService turns them into sentences.
class UpdateError : public UserFacingError {
public:
    enum class Kind {
        httpStatus, ///< the manifest request answered a status other than 200 and 404
        badResponse, ///< an unusable address or answer
        notFound, ///< the manifest request answered 404
        noAppInZip, ///< the archive holds no install folder "Dictane" at its top
        extractFailed, ///< the archive could not be unpacked, or holds an unsafe entry
        signatureInvalid, ///< the unpacked folder is not exactly what our key signed
        notInstallFolder, ///< the running copy is no install folder that could be replaced
        installFolderNotWritable, ///< the install folder or its parent cannot be written
    };

    /// `detail` says what went wrong for the log and the signing tool; the user reads only the
    /// sentence of the kind.
    explicit UpdateError(Kind kind, QString detail = {});
    static UpdateError httpStatus(int status);
    static UpdateError installFolderNotWritable(const QString &folder);

    Kind kind() const noexcept { return m_kind; }
    const QString &detail() const noexcept { return m_detail; }

private:
    UpdateError(Kind kind, const QString &description, QString detail);

    Kind m_kind;
    QString m_detail;
};
