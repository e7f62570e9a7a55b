#include "ui/single_instance.h"

#include <QDir>
#include <QStandardPaths>

SingleInstance::SingleInstance()
    : lock_(lockPath())
{
    // A live copy may run for days: only a dead owner makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::tryAcquire()
{
    return lock_.tryLock(0);
}

QString SingleInstance::lockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/tessaline.lock");
}
