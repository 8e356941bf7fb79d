#pragma once

#include "Features/Workflows/Model/WorkflowType.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <vector>

/// What every view shows of a workflow type wherever it appears (rows, workflow page, overlay,
/// settings): the icon, its colour, the built-in name, the tagline and the hotkey.
struct WorkflowTraits {
    WorkflowType type;
    /// The symbol name of the icon, as `Symbols` knows it.
    QString symbol;
    /// One of the named colours of `Theme` ("blue", "green", ...).
    QString colorName;
    QString builtInName;
    /// The row's second line when nobody gives another.
    QString tagline;
    /// The combination as Linux desktops write it, one key cap: "Strg+Alt+T".
    QString hotkeyLabel;
};

/// The traits of `type`, from the one table.
const WorkflowTraits &workflowTraits(WorkflowType type);
/// "Strg+Alt+" and the letter of the type's global hotkey.
QString hotkeyLabel(WorkflowType type);

/// One workflow type's traits for QML.
class WorkflowInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The workflow catalog holds one per type.")
    Q_PROPERTY(WorkflowType type READ type CONSTANT)
    /// The raw value ("textImprover"): the name AppState's operations take.
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QString colorName READ colorName CONSTANT)
    Q_PROPERTY(QString builtInName READ builtInName CONSTANT)
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QString hotkeyLabel READ hotkeyLabel CONSTANT)

public:
    WorkflowInfo(const WorkflowTraits &traits, QObject *parent);

    WorkflowType type() const { return m_traits.type; }
    QString name() const { return rawValue(m_traits.type); }
    QString symbol() const { return m_traits.symbol; }
    QString colorName() const { return m_traits.colorName; }
    QString builtInName() const { return m_traits.builtInName; }
    QString tagline() const { return m_traits.tagline; }
    QString hotkeyLabel() const { return m_traits.hotkeyLabel; }

private:
    const WorkflowTraits &m_traits;
};

/// The catalog of workflow types for QML: `WorkflowCatalog.mainMenu` lists the popover's six
/// rows in order, `WorkflowCatalog.named("summarize")` and `WorkflowCatalog.of(WorkflowType.summarize)`
/// give one type's traits.
class WorkflowCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QQmlListProperty<WorkflowInfo> all READ all CONSTANT)
    Q_PROPERTY(QQmlListProperty<WorkflowInfo> mainMenu READ mainMenu CONSTANT)

public:
    explicit WorkflowCatalog(QObject *parent = nullptr);
    ~WorkflowCatalog() override;

    QQmlListProperty<WorkflowInfo> all();
    QQmlListProperty<WorkflowInfo> mainMenu();
    /// The type of that raw value; null for anything else.
    Q_INVOKABLE WorkflowInfo *named(const QString &rawName) const;
    Q_INVOKABLE WorkflowInfo *of(WorkflowType type) const;

private:
    QList<WorkflowInfo *> m_all;
    QList<WorkflowInfo *> m_mainMenu;
};
