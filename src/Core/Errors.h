#pragma once

#include <QString>

#include <exception>
#include <string>

/// Base of every error the program reports to the user. Each error kind of the program derives
/// from it and carries the German sentence the user reads in the workflow's error phase.
class UserFacingError : public std::exception {
public:
    explicit UserFacingError(QString description);

    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_description;
    std::string m_utf8;
};

/// Thrown by a task, a blocking service call or a transfer that was cancelled through its
/// stop token. Callers end quietly when they catch it.
class Cancelled : public UserFacingError {
public:
    Cancelled();
};

/// True only for the error of a cancelled task or transfer; a time-out, a lost connection and
/// every error of the program's own kinds are no cancellation.
bool isCancellation(const std::exception &error) noexcept;
bool isCancellation(const std::exception_ptr &error) noexcept;

/// The German description of any error: the program's own text, or a generic sentence with the
/// library's message for errors from elsewhere.
QString errorDescription(const std::exception &error);
QString errorDescription(const std::exception_ptr &error);

/// A system error (an errno value) of a file or folder operation as a German sentence without its
/// full stop, for messages the user reads; the system's own words would be in English on most
/// desktops. Rare codes keep the system's words after a German lead.
QString systemErrorText(int code);
