#pragma once

#include <QString>

#include <optional>

class QFile;

// Windows keeps who may open a file in its ACL; the C runtime's mode bits only copy the owner's
// into group and others, so they tell nothing. The secret file must be open to its owner,
// SYSTEM and the Administrators alone (any right to its content, or to its ACL, counts; denials
// and entries that only pass on to files below a folder do not). Returns why an open file is
// refused, naming the accounts and the command that mends it, or nothing when it is private.
// Never reads what the file holds. Windows only.
std::optional<QString> secretFileAclRefusal(const QFile &file, const QString &path);
