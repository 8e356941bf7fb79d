#include "Features/MenuBar/MenuBarTexts.h"

#include "Views/WorkflowCatalog.h"

namespace {

bool present(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

} // namespace

QString MenuBarTexts::modePanelSubtitle(bool secureLocalMode, const QVariant &downloadProgress,
    const QVariant &downloadStatusText, bool selectedModelInstalled, bool selectedModelDamaged,
    const QString &modelName)
{
    if (!secureLocalMode)
        return QStringLiteral("Dictane nutzt gerade die OpenAI-Transkription.");
    if (present(downloadProgress)) {
        return present(downloadStatusText) ? downloadStatusText.toString()
                                           : QStringLiteral("Lokales Modell wird geladen.");
    }
    if (selectedModelInstalled)
        return QStringLiteral("Lokal mit ") + modelName + QLatin1Char('.');
    if (selectedModelDamaged)
        return QStringLiteral("Die installierte Datei von ") + modelName + QStringLiteral(" ist beschädigt.");
    return modelName + QStringLiteral(" ist noch nicht installiert.");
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
