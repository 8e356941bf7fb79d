/*
 * Shows and edits the custom terms held in the application state's text-improvement settings,
 * keeping no copy of its own. Reads go through terms(), and edits build a whole new list and hand
 * it to store(). The termsChanged signal follows when the state is replaced or reports changed
 * settings.
 */
#include "Features/Settings/CustomTermsDictionary.h"

#include "Features/Settings/CustomTerms.h"

CustomTermsDictionary::CustomTermsDictionary(QObject *parent)
    : AppStateFollower(parent)
{
    // follow() is not run for a null state, so this link refreshes the properties when the state
    // is taken away.
    connect(this, &AppStateFollower::appStateChanged, this, &CustomTermsDictionary::termsChanged);
}

void CustomTermsDictionary::follow(AppState &appState)
{
    connect(&appState, &AppState::textImprovementSettingsChanged, this, &CustomTermsDictionary::termsChanged);
}

QStringList CustomTermsDictionary::terms() const
{
    return appState() ? appState()->textImprovementSettings().customTerms : QStringList();
}

QString CustomTermsDictionary::tokenLine() const
{
    return CustomTerms::tokenLine(terms());
}

QString CustomTermsDictionary::countText() const
{
    return CustomTerms::countText(terms().size());
}

bool CustomTermsDictionary::tooLong() const
{
    return CustomTerms::isTooLong(terms());
}

bool CustomTermsDictionary::addTerms(const QString &input)
{
    const QStringList current = terms();
    const QStringList added = CustomTerms::newTerms(current, input);
    if (added.isEmpty())
        return false;
    store(current + added);
    return true;
}

void CustomTermsDictionary::addExamples()
{
    // The joined text is split again by addTerms, so an example must not contain a separator.
    addTerms(CustomTerms::exampleTerms().join(QStringLiteral(", ")));
}

void CustomTermsDictionary::removeTerm(const QString &term)
{
    store(CustomTerms::withoutTerm(terms(), term));
}

void CustomTermsDictionary::removeAll()
{
    store({});
}

bool CustomTermsDictionary::hasInput(const QString &text)
{
    return CustomTerms::hasInput(text);
}

void CustomTermsDictionary::store(const QStringList &terms)
{
    if (!appState())
        return;
    // Copies the whole group so that its other settings survive the assignment.
    TextImprovementSettings settings = appState()->textImprovementSettings();
    settings.customTerms = terms;
    appState()->setTextImprovementSettings(settings);
}
