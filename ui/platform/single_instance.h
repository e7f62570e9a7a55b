#pragma once

#include <QLockFile>
#include <QString>

// Tells whether another copy of the program runs, by a lock file in the user's runtime
// directory. The lock is held for the life of this object; a lock left by a copy that was
// killed is taken over, since its process is gone. A named headless run (--instance NAME) has a
// lock of its own, tessaline-NAME.lock, so that several lines run side by side; the window and
// a run without a name share tessaline.lock.
class SingleInstance
{
public:
    enum class Outcome {
        Acquired,        // this copy is the only one
        AnotherCopyRuns, // another copy holds the lock
        Failed,          // no lock could be made, and none is held; failure() says why
    };

    // `name`: a run's name (letters, digits, '-', '_'), or empty for the shared lock.
    explicit SingleInstance(const QString &name = {});

    Outcome tryAcquire();
    QString failure() const { return failure_; }
    QString path() const { return lock_.fileName(); }

    static QString lockPath(const QString &name = {});

private:
    QLockFile lock_;
    QString failure_;
};
