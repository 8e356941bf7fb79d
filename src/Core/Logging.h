#pragma once

#include <QLoggingCategory>

// The program's two log categories. Neither ever receives a transcript, a result text or a key:
// only lengths, timings, names and states.
Q_DECLARE_LOGGING_CATEGORY(dictaneLog)        // "app.dictane.mac"
Q_DECLARE_LOGGING_CATEGORY(transcriptionLog)  // "app.dictane.mac.transcription"
