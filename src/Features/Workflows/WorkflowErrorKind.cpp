/*
 * Sorts the exception that ended a workflow run: into a short name for the log, and into yes-or-no
 * answers on reinstalling the model, trying again or asking for a new key. A std::exception_ptr
 * can be examined only by rethrowing it, so each public function does that and lets its catch
 * clauses pick the type. A null pointer throws nothing and ends, like an unlisted type, at the
 * function's last return.
 */
#include "Features/Workflows/WorkflowErrorKind.h"

#include "Platform/HttpClient.h"
#include "Services/LLMError.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/TranscriptionError.h"

namespace {

// The overload is picked by the type of the kind. The names are string literals, so the returned
// pointer stays valid.
const char *name(TranscriptionError::Kind kind)
{
    switch (kind) {
    case TranscriptionError::Kind::networkError:
        return "networkError";
    case TranscriptionError::Kind::apiError:
        return "apiError";
    case TranscriptionError::Kind::noFile:
        return "noFile";
    case TranscriptionError::Kind::notConfigured:
        return "notConfigured";
    }
    // Reached only by a value without a case. With no default label, a compiler can warn when a
    // new kind is not handled.
    return "unknown";
}

// Some names, such as "networkError", also occur for TranscriptionError; the family that joined
// puts in front tells them apart.
const char *name(LLMError::Kind kind)
{
    switch (kind) {
    case LLMError::Kind::networkError:
        return "networkError";
    case LLMError::Kind::apiError:
        return "apiError";
    case LLMError::Kind::notConfigured:
        return "notConfigured";
    case LLMError::Kind::noContent:
        return "noContent";
    case LLMError::Kind::ollamaUnreachable:
        return "ollamaUnreachable";
    }
    return "unknown";
}

const char *name(LocalTranscriptionError::Kind kind)
{
    switch (kind) {
    case LocalTranscriptionError::Kind::modelMissing:
        return "modelMissing";
    case LocalTranscriptionError::Kind::modelDamaged:
        return "modelDamaged";
    case LocalTranscriptionError::Kind::downloadedModelInvalid:
        return "downloadedModelInvalid";
    case LocalTranscriptionError::Kind::downloadedModelUnexpected:
        return "downloadedModelUnexpected";
    case LocalTranscriptionError::Kind::noText:
        return "noText";
    case LocalTranscriptionError::Kind::modelNotDownloadable:
        return "modelNotDownloadable";
    case LocalTranscriptionError::Kind::downloadFailed:
        return "downloadFailed";
    case LocalTranscriptionError::Kind::downloadTooLarge:
        return "downloadTooLarge";
    case LocalTranscriptionError::Kind::downloadTooSlow:
        return "downloadTooSlow";
    case LocalTranscriptionError::Kind::recordingUnreadable:
        return "recordingUnreadable";
    case LocalTranscriptionError::Kind::decodingFailed:
        return "decodingFailed";
    }
    return "unknown";
}

const char *name(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::timedOut:
        return "timedOut";
    case HttpErrorKind::cannotConnectToHost:
        return "cannotConnectToHost";
    case HttpErrorKind::cannotFindHost:
        return "cannotFindHost";
    case HttpErrorKind::networkConnectionLost:
        return "networkConnectionLost";
    case HttpErrorKind::secureConnectionFailed:
        return "secureConnectionFailed";
    case HttpErrorKind::serverCertificateUntrusted:
        return "serverCertificateUntrusted";
    case HttpErrorKind::tooManyRedirects:
        return "tooManyRedirects";
    case HttpErrorKind::badServerResponse:
        return "badServerResponse";
    case HttpErrorKind::badURL:
        return "badURL";
    case HttpErrorKind::cannotWriteToFile:
        return "cannotWriteToFile";
    case HttpErrorKind::tooSlow:
        return "tooSlow";
    case HttpErrorKind::unknown:
        // Leaves the switch for the shared return below, so a named unknown and a value without a
        // case read the same in the log.
        break;
    }
    return "unknown";
}

// Family and kind make one name: "http" and "timedOut" give "http.timedOut". QLatin1String
// suffices because the names are plain ASCII literals.
QString joined(const char *family, const char *kind)
{
    return QLatin1String(family) + QLatin1Char('.') + QLatin1String(kind);
}

} // namespace

// Only the kind goes into the result, not the error's message. Catch clauses are tried from top to
// bottom, so the specific families must stand before UserFacingError: an error that matched both
// would otherwise be logged as "other". An LLMError of kind apiError gives "llm.apiError"; a null
// pointer gives "unexpected".
QString workflowErrorKind(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TranscriptionError &e) {
        return joined("transcription", name(e.kind()));
    } catch (const LLMError &e) {
        return joined("llm", name(e.kind()));
    } catch (const LocalTranscriptionError &e) {
        return joined("local", name(e.kind()));
    } catch (const HttpError &e) {
        return joined("http", name(e.kind()));
    } catch (const Cancelled &) {
        return QStringLiteral("cancelled");
    } catch (const UserFacingError &) {
        return QStringLiteral("other");
    } catch (...) { }
    return QStringLiteral("unexpected");
}

// True for modelDamaged alone; modelMissing and the download failures give false, as do errors of
// other types.
bool needsLocalModelReinstall(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const LocalTranscriptionError &e) {
        return e.kind() == LocalTranscriptionError::Kind::modelDamaged;
    } catch (...) { }
    return false;
}

// Transcription errors decide for themselves through isTransient; for local and HTTP errors the
// kind decides here. Types not caught by name, such as Cancelled, give false.
bool isRetryableTranscriptionFailure(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TranscriptionError &e) {
        return e.isTransient();
    } catch (const LocalTranscriptionError &e) {
        // The decoding program failed, not the recording.
        return e.kind() == LocalTranscriptionError::Kind::decodingFailed;
    } catch (const HttpError &e) {
        // Each kind is listed without a default label, so that a compiler can point out a new one;
        // until it is sorted in, it counts as not retryable.
        switch (e.kind()) {
        case HttpErrorKind::timedOut:
        case HttpErrorKind::cannotConnectToHost:
        case HttpErrorKind::cannotFindHost:
        case HttpErrorKind::networkConnectionLost:
        case HttpErrorKind::secureConnectionFailed:
        // A captive portal answers for the server until the user has logged in.
        case HttpErrorKind::serverCertificateUntrusted:
        case HttpErrorKind::badServerResponse:
            return true;
        // These kinds leave the switch and reach the final false. Note the pair: timedOut is
        // retryable, tooSlow is not.
        case HttpErrorKind::tooManyRedirects:
        case HttpErrorKind::badURL:
        case HttpErrorKind::cannotWriteToFile:
        case HttpErrorKind::tooSlow:
        case HttpErrorKind::unknown:
            break;
        }
    } catch (...) { }
    return false;
}

// Asks only a TranscriptionError, so a failure from the rewriting service, an LLMError, gives
// false even if its kind is notConfigured.
bool transcriptionFailureNeedsNewKey(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TranscriptionError &e) {
        return e.needsNewKey();
    } catch (...) { }
    return false;
}
