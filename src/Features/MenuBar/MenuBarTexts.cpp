#include "Features/MenuBar/MenuBarTexts.h"

#include "App/WorkflowOrchestrator.h"
#include "Views/WorkflowCatalog.h"

namespace {

bool present(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

} // namespace

QString MenuBarTexts::modePanelSubtitle(bool secureLocalMode, const QVariant &downloadProgress,
    bool selectedModelInstalled, bool selectedModelDamaged, const QString &modelName)
{
    if (!secureLocalMode)
        return QStringLiteral("Dictane nutzt gerade die OpenAI-Transkription.");
    if (present(downloadProgress))
        return modelName + QStringLiteral(" wird installiert \u2026");
    if (selectedModelInstalled)
        return QStringLiteral("Lokal mit ") + modelName + QLatin1Char('.');
    if (selectedModelDamaged)
        return QStringLiteral("Die installierte Datei von ") + modelName + QStringLiteral(" ist beschädigt.");
    return modelName + QStringLiteral(" ist noch nicht installiert.");
}

QString MenuBarTexts::shownReason(const QString &reason, bool installing)
{
    if (installing
        && (reason == WorkflowOrchestrator::localModelMissingText()
            || reason == WorkflowOrchestrator::localModelDamagedText()))
        return QStringLiteral("Lokales Sprachmodell wird installiert \u2026");
    return reason;
}

QString MenuBarTexts::unregisteredHotkeysLine(const QStringList &workflowTypes)
{
    QStringList labels;
    for (WorkflowType type : allWorkflowTypes()) {
        if (workflowTypes.contains(rawValue(type)))
            labels.append(hotkeyLabel(type));
    }
    if (labels.isEmpty())
        return {};
    if (labels.size() == 1)
        return labels.first() + QStringLiteral(" ist von einem anderen Programm belegt.");
    const QString last = labels.takeLast();
    return labels.join(QStringLiteral(", ")) + QStringLiteral(" und ") + last
        + QStringLiteral(" sind von anderen Programmen belegt.");
}

QString MenuBarTexts::waylandTitle()
{
    return QStringLiteral("Wayland-Sitzung: Kürzel und Einfügen nur in X11-Programmen.");
}

QString MenuBarTexts::waylandDetail()
{
    return QStringLiteral(
        "Unter Wayland erreichen die Tastenkürzel Dictane nur, während ein X11-Programm den "
        "Fokus hat, und der Text wird nur in X11-Programme eingefügt. Für alle Programme "
        "braucht Dictane eine X11-Sitzung.");
}

QString MenuBarTexts::waylandStatusReason()
{
    return QStringLiteral("Wayland-Sitzung: nur mit X11-Programmen");
}

QString MenuBarTexts::keptRecordingKeyHint(bool keyStored)
{
    if (keyStored)
        return QStringLiteral("Der gespeicherte API Key wurde abgelehnt. Sobald ein gültiger API Key gespeichert "
                              "ist, kannst du die Aufnahme nochmal senden.");
    return QStringLiteral("Sobald ein API Key gespeichert ist, kannst du die Aufnahme nochmal senden.");
}

QString MenuBarTexts::missingKeyLine(bool secureLocalMode, bool keyStored, const QString &keyStoreProblem)
{
    if (secureLocalMode || keyStored || !keyStoreProblem.isEmpty())
        return {};
    return QStringLiteral("Für diese Workflows fehlt der OpenAI API Key.");
}

QString MenuBarTexts::settingsToolTip(bool permissionGranted, bool waylandSession)
{
    const QString title = QStringLiteral("Einstellungen");
    if (permissionGranted)
        return title;
    // The dot on the gear: what keeps the text from the cursor, as the pages below say it.
    return title + QLatin1Char('\n')
        + (waylandSession ? waylandStatusReason()
                          : QStringLiteral("Direktes Einfügen ist noch nicht freigegeben."));
}
