#pragma once

#include <csignal>
#include <sys/resource.h>

// A disk that fills up, for this process only and without root: the kernel lets no file of
// the process grow past the limit, writing what fits and failing the rest (a short write, then
// an error), as a full file system does. SIGXFSZ, which would end the process, is ignored
// meanwhile. Lifted when the object goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        set(bytes);
    }
    ~FileSizeLimit()
    {
        lift();
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    void set(rlim_t bytes)
    {
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Space comes back.
    void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_ = {};
    void (*previous_)(int) = SIG_DFL;
};
