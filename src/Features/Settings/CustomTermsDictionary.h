#pragma once

#include "Features/Settings/AppStateFollower.h"

#include <QObject>
#include <QStringList>
#include <QtQmlIntegration/qqmlintegration.h>

/// The custom-terms dictionary of the customize tab over the one list of the application state
/// (the text-improvement settings' customTerms). Every change is one assignment of that group,
/// saved at once; an input that adds nothing changes and saves nothing.
class CustomTermsDictionary : public AppStateFollower {
    Q_OBJECT
    QML_ELEMENT
    /// The list as stored, in its order.
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    /// The status line under the chips.
    Q_PROPERTY(QString tokenLine READ tokenLine NOTIFY termsChanged)
    /// The count beside the heading: "1 Begriff", "7 Begriffe".
    Q_PROPERTY(QString countText READ countText NOTIFY termsChanged)
    /// The list is long enough for the transcriber to cut it: the line is a warning.
    Q_PROPERTY(bool tooLong READ tooLong NOTIFY termsChanged)

public:
    explicit CustomTermsDictionary(QObject *parent = nullptr);

    QStringList terms() const;
    QString tokenLine() const;
    QString countText() const;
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
    void termsChanged();

protected:
    void follow(AppState &appState) override;

private:
    void store(const QStringList &terms);
};
