#pragma once

#include <QFileDevice>
#include <QString>

// Gives a file the access that the permissions describe. Elsewhere these are the mode bits; on
// Windows, where Qt sets only the read-only flag, an ACL of its own (nothing inherited): the
// owner's bits for the current user, the group's for the Users group, the others' for
// Everyone. False when the file system cannot keep that access as it was given (Wine keeps
// a file's ACL in its mode bits: the owner's and Everyone's entries only).
bool setFilePermissions(const QString &path, QFileDevice::Permissions permissions);

#ifdef Q_OS_WIN
// Windows only: sets the file's ACL from its SDDL form ("D:P(A;;FA;;;SY)..."), "%U" standing for
// the current user's SID. False as above.
bool setFileAcl(const QString &path, const QString &sddl);
#endif
