#pragma once

#include <QString>
#include <QStringList>

/// The rules of the custom-terms dictionary: which terms an input adds, which a removal takes,
/// and how much of the transcriber's prompt budget the list uses. Pure functions.
namespace CustomTerms {

/// The eleven terms the "Beispiele" button adds, in their order.
QStringList exampleTerms();

/// The terms of an input: split at every comma, semicolon and line feed, each piece trimmed of
/// white space and line breaks, empty pieces dropped. No other character separates.
QStringList splitInput(const QString &input);

/// Whether two terms count as the same: equal once both are in Unicode normal form C, so a
/// composed and a decomposed "ä" are one term; letter case matters.
bool sameTerm(const QString &a, const QString &b);

/// The terms of `input` that the list does not hold yet, in input order, each once.
QStringList newTerms(const QStringList &list, const QString &input);

/// The list without every entry that is the same term as `term`; the others keep their order.
QStringList withoutTerm(const QStringList &list, const QString &term);

/// Whether a field's text holds anything besides blanks and tabs: what enables its add button.
bool hasInput(const QString &text);

/// The estimated prompt tokens: the user-perceived characters of the terms joined with ", ",
/// divided by 3 and rounded down, plus 6.
int tokenEstimate(const QStringList &list);
/// The estimate the transcriber's prompt holds without cutting the list.
constexpr int tokenLimit = 224;
/// Whether the list is long enough for the transcriber to cut it: 657 joined characters or more.
bool isTooLong(const QStringList &list);
/// The status line under the chips, informational or the warning.
QString tokenLine(const QStringList &list);
/// The count beside the heading: "1 Begriff", "7 Begriffe".
QString countText(qsizetype count);

} // namespace CustomTerms
