/*
 * Builds one table of display traits, a row per workflow type, and wraps each row in an object for
 * QML. The table is made once, on first use. Its row order must match the enum's values, since
 * workflowTraits() and of() use the value as an index. The main menu's list points to the same
 * objects as the full list, so the constructor has to fill the full list first.
 */
#include "Views/WorkflowCatalog.h"

#include "Services/HotkeyService.h"

#include <array>

namespace {

// The tagline is read as UTF-8 because it may hold an umlaut, as in "Übersetzt"; Latin-1 would
// garble it.
WorkflowTraits traits(WorkflowType type, const char *symbol, const char *colorName, const char *tagline)
{
    return { type, QString::fromLatin1(symbol), QString::fromLatin1(colorName), builtInName(type),
        QString::fromUtf8(tagline), hotkeyLabel(type) };
}

// In WorkflowType's case order.
const std::array<WorkflowTraits, 7> &table()
{
    static const std::array<WorkflowTraits, 7> rows {
        traits(WorkflowType::transcription, "mic.fill", "blue", "Sprache rein. Text raus."),
        traits(WorkflowType::localTranscription, "lock.shield.fill", "green", "Nur lokal. Kein Server."),
        traits(WorkflowType::textImprover, "text.badge.checkmark", "purple", "Geschrieben sprechen."),
        traits(WorkflowType::dampfAblassen, "flame.fill", "orange", "Frust rein. Entspannt raus."),
        traits(WorkflowType::emojiText, "face.smiling", "cyan", "Text rein. Emojis dazu."),
        traits(WorkflowType::summarize, "list.bullet.rectangle", "indigo", "Sprich lang. Bekomm kurz."),
        traits(WorkflowType::translate, "globe", "teal", "Sprich. Übersetzt rein."),
    };
    return rows;
}

// The property keeps the list's address and not a copy, so the list must outlive it; both callers
// pass a member of the catalog.
QQmlListProperty<WorkflowInfo> listOf(QObject *owner, QList<WorkflowInfo *> &list)
{
    return QQmlListProperty<WorkflowInfo>(owner, &list);
}

} // namespace

const WorkflowTraits &workflowTraits(WorkflowType type)
{
    // A value beyond the table makes at() throw, whereas of() answers such a value with null.
    return table().at(static_cast<std::size_t>(type));
}

QString hotkeyLabel(WorkflowType type)
{
    // German key names, one cap, as desktops write a combination in their menus.
    // Qt's letter keys are their capital letters' code points.
    return QStringLiteral("Strg+Alt+") + QChar(static_cast<char16_t>(HotkeyService::letterKey(type)));
}

WorkflowInfo::WorkflowInfo(const WorkflowTraits &traits, QObject *parent)
    : QObject(parent)
    , m_traits(traits)
{ }

WorkflowCatalog::WorkflowCatalog(QObject *parent)
    : QObject(parent)
{
    for (const WorkflowTraits &traits : table())
        m_all.append(new WorkflowInfo(traits, this));
    for (WorkflowType type : mainMenuWorkflowTypes())
        m_mainMenu.append(of(type));
}

WorkflowCatalog::~WorkflowCatalog() = default;

QQmlListProperty<WorkflowInfo> WorkflowCatalog::all()
{
    return listOf(this, m_all);
}

QQmlListProperty<WorkflowInfo> WorkflowCatalog::mainMenu()
{
    return listOf(this, m_mainMenu);
}

WorkflowInfo *WorkflowCatalog::named(const QString &rawName) const
{
    // A name that matches no type gives null, which QML callers have to expect.
    const std::optional<WorkflowType> type = workflowTypeFromRaw(rawName);
    return type ? of(*type) : nullptr;
}

WorkflowInfo *WorkflowCatalog::of(WorkflowType type) const
{
    return m_all.value(static_cast<qsizetype>(type));
}
