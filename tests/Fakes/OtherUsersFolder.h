#pragma once

#include <QString>

/// A folder that becomes another user's while the code under test holds its path, as when it is
/// given away or someone else took its name first, and becomes the user's own again.
///
/// Root gives the folder itself to the user nobody and takes it back. A normal user can give
/// nothing away; there path() leads through a link of the test's own (`work`/via/usr), which
/// giveAway() turns to the parent of a folder of the system (/usr, root's) and takeBack() to a
/// folder of the user's again. Either way the code finds at path() a real folder of someone else
/// in between, one it cannot write into as a normal user.
///
/// Never remove path() recursively while it is given away: for a normal user it is the system's.
class OtherUsersFolder {
public:
    /// Lays out its folder or link below `work`, a folder of the test's (made where missing).
    explicit OtherUsersFolder(const QString &work);

    /// Missing until the code under test or giveAway() makes it.
    QString path() const { return m_path; }
    /// Makes path() a folder of another user, readable by all (mode 0755) where giveAway() makes
    /// it; false where none can be laid out, and why() says why.
    bool giveAway();
    /// Makes path() the user's own folder again, with what the user had in it.
    bool takeBack();
    QString why() const { return m_why; }

private:
    bool turnLinkTo(const QString &target);

    QString m_path;
    QString m_link; // a normal user's: the link path() leads through
    QString m_own; //  where it leads while the folder is the user's
    QString m_systemFolder; // the folder of another user it leads to meanwhile
    QString m_why;
};
