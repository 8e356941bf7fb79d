#pragma once

#include <QList>
#include <QString>

#include <optional>

/// The version of a release, as version.json offers it and the VERSION file of its install folder
/// holds it: whole decimal numbers with a dot between them ("2.0.1"), with one leading "v" or "V"
/// and spaces and tabs around them allowed. Anything else ("2.0.0-rc1", "1..4", "+2") is no
/// version, so that what is compared is what was written. Safe on any thread.
class UpdateVersion {
public:
    UpdateVersion() = delete;

    /// The longest version text that is read, spaces included. A release needs a few characters;
    /// a longer text is refused, and no more of it is ever logged or shown.
    static constexpr qsizetype longest = 40;

    /// The numbers of `text`; none when it is longer than `longest` or not a version as above
    /// (a number too large for 64 bits included).
    static std::optional<QList<qint64>> numbers(const QString &text);

    /// `text` without the spaces and tabs around it and one leading "v" or "V".
    static QString bare(const QString &text);

    /// Whether `version` is a version with a higher number than `other` at the first place where
    /// they differ; a missing number counts as 0, and so does an `other` that is no version (a
    /// running program that does not know its own). "1.2.10" is newer than "1.2.9"; "1.2" and
    /// "v1.2.0" are the same release.
    static bool isNewer(const QString &version, const QString &other);

    /// Whether both texts are versions and neither is newer than the other.
    static bool isSameRelease(const QString &version, const QString &other);

    /// At most `longest` characters of `text` with its control characters replaced, for a log
    /// line.
    static QString shown(const QString &text);
};
