#pragma once

#include <QLockFile>
#include <QString>

// Tells whether another copy of the program runs, by a lock file in the user's runtime
// directory. The lock is held for the life of this object; a lock left by a copy that was
// killed is taken over, since its process is gone.
class SingleInstance
{
public:
    SingleInstance();

    // True when this copy is the only one; false when another copy holds the lock.
    bool tryAcquire();

    static QString lockPath();

private:
    QLockFile lock_;
};
