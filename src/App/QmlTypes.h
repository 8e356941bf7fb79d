#pragma once

#include "App/AppState.h"
#include "App/MenuBarStatus.h"
#include "App/PopoverPage.h"
#include "Features/Workflows/Model/Workflow.h"
#include "Features/Workflows/Model/WorkflowPhase.h"
#include "Features/Workflows/Model/WorkflowType.h"
#include "Services/FileImportController.h"
#include "Services/FileImportMode.h"
#include "Services/FileImportPhase.h"
#include "Services/TranscriptionHistoryService.h"
#include "Services/UpdateService.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The models and enums of the lower layers as the views know them. Their own headers stay free of
// QML: each is registered here, in the target that carries the QML module, under its own name.
// The models are made by the program only; QML receives them through AppState.

struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("The program makes the one application state.")
};

struct WorkflowForeign {
    Q_GADGET
    QML_FOREIGN(Workflow)
    QML_NAMED_ELEMENT(Workflow)
    QML_UNCREATABLE("Workflows are started through AppState.")
};

struct TranscriptionHistoryServiceForeign {
    Q_GADGET
    QML_FOREIGN(TranscriptionHistoryService)
    QML_NAMED_ELEMENT(TranscriptionHistoryService)
    QML_UNCREATABLE("AppState owns the history.")
};

struct UpdateServiceForeign {
    Q_GADGET
    QML_FOREIGN(UpdateService)
    QML_NAMED_ELEMENT(UpdateService)
    QML_UNCREATABLE("AppState owns the updater.")
};

struct FileImportControllerForeign {
    Q_GADGET
    QML_FOREIGN(FileImportController)
    QML_NAMED_ELEMENT(FileImportController)
    QML_UNCREATABLE("AppState owns the file import.")
};

// Enums, under their C++ names: QML writes Popover.Page.settings, Workflows.Type.textImprover,
// WorkflowPhase.Kind.running, FileImport.Mode.improve, FileImportPhase.Kind.loading and
// MenuBarStatus.Kind.recording, as C++ does.

namespace PopoverForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(Popover)
QML_NAMED_ELEMENT(Popover)
} // namespace PopoverForeign

namespace APIKeyStoreForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(APIKeyStore)
QML_NAMED_ELEMENT(APIKeyStore)
} // namespace APIKeyStoreForeign

namespace WorkflowsForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(Workflows)
QML_NAMED_ELEMENT(Workflows)
} // namespace WorkflowsForeign

namespace FileImportForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(FileImport)
QML_NAMED_ELEMENT(FileImport)
} // namespace FileImportForeign

namespace WorkflowPhaseForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(WorkflowPhases)
QML_NAMED_ELEMENT(WorkflowPhase)
} // namespace WorkflowPhaseForeign

namespace FileImportPhaseForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(FileImportPhases)
QML_NAMED_ELEMENT(FileImportPhase)
} // namespace FileImportPhaseForeign

namespace MenuBarStatusForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(MenuBarStatuses)
QML_NAMED_ELEMENT(MenuBarStatus)
} // namespace MenuBarStatusForeign

// The base of the pages' list models, which Qt's own modules do not describe to the QML tools.
struct QAbstractItemModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractItemModel)
    QML_ANONYMOUS
};
