#include "single_instance.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

SingleInstance::SingleInstance(const QString &name)
    : lock_(lockPath(name))
{
    // A live copy may run for days: only a dead owner makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

SingleInstance::Outcome SingleInstance::tryAcquire()
{
    errno = 0;
    if (lock_.tryLock(0))
        return Outcome::Acquired;
    if (lock_.error() == QLockFile::LockFailedError)
        return Outcome::AnotherCopyRuns;
    // A folder that cannot take the file: QLockFile's own last call was the open that failed,
    // and its errno says why.
    const int why = errno;
    failure_ = why != 0 ? QString::fromLocal8Bit(std::strerror(why))
               : lock_.error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                             : QStringLiteral("unknown error");
    return Outcome::Failed;
}

QString SingleInstance::lockPath(const QString &name)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    if (name.isEmpty())
        return dir + QStringLiteral("/tessaline.lock");
    return dir + QStringLiteral("/tessaline-") + name + QStringLiteral(".lock");
}
