#include "Features/Settings/CustomTermsDictionary.h"

#include "Features/Settings/CustomTerms.h"

CustomTermsDictionary::CustomTermsDictionary(QObject *parent)
    : QObject(parent)
{
}

void CustomTermsDictionary::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = appState;
    if (m_appState)
        connect(m_appState, &AppState::textImprovementSettingsChanged, this, &CustomTermsDictionary::termsChanged);
    emit appStateChanged();
    emit termsChanged();
}

QStringList CustomTermsDictionary::terms() const
{
    return m_appState ? m_appState->textImprovementSettings().customTerms : QStringList();
}

QString CustomTermsDictionary::tokenLine() const
{
    return CustomTerms::tokenLine(terms());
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
    if (!m_appState)
        return;
    TextImprovementSettings settings = m_appState->textImprovementSettings();
    settings.customTerms = terms;
    m_appState->setTextImprovementSettings(settings);
}
