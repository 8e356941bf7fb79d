#include "Core/Logging.h"

Q_LOGGING_CATEGORY(dictaneLog, "app.dictane.mac")
Q_LOGGING_CATEGORY(transcriptionLog, "app.dictane.mac.transcription")
