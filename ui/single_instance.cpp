#include "ui/single_instance.h"

#include <QDir>
#include <QStandardPaths>

SingleInstance::SingleInstance()
    : lock_(LockPath())
{
    // A live copy may run for days: only a dead owner makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::TryAcquire()
{
    return lock_.tryLock(0);
}

QString SingleInstance::LockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/tessaline.lock");
}
