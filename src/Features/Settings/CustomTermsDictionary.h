#pragma once

#include "App/AppState.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQmlIntegration/qqmlintegration.h>

/// The custom-terms dictionary of the customize tab over the one list of the application state
/// (the text-improvement settings' customTerms). Every change is one assignment of that group,
/// saved at once; an input that adds nothing changes and saves nothing.
class CustomTermsDictionary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    /// The list as stored, in its order.
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    /// The status line under the chips.
    Q_PROPERTY(QString tokenLine READ tokenLine NOTIFY termsChanged)
    /// The list is long enough for the transcriber to cut it: the line is a warning.
    Q_PROPERTY(bool tooLong READ tooLong NOTIFY termsChanged)

public:
    explicit CustomTermsDictionary(QObject *parent = nullptr);

    AppState *appState() const { return m_appState; }
    void setAppState(AppState *appState);
    QStringList terms() const;
    QString tokenLine() const;
    bool tooLong() const;

    /// Appends the input's new terms (see CustomTerms::newTerms); false when it had none.
    Q_INVOKABLE bool addTerms(const QString &input);
    /// Appends the example terms that are not in the list yet.
    Q_INVOKABLE void addExamples();
    /// Removes every entry that is the same term.
    Q_INVOKABLE void removeTerm(const QString &term);
    /// Empties the list, without asking.
    Q_INVOKABLE void removeAll();
    /// Whether the text holds anything besides blanks and tabs.
    Q_INVOKABLE static bool hasInput(const QString &text);

signals:
    void appStateChanged();
    void termsChanged();

private:
    void store(const QStringList &terms);

    QPointer<AppState> m_appState;
};
