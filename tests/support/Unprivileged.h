#pragma once
#include <unistd.h>

// Permissions only bind an ordinary user: as root, a test takes on another identity meanwhile.
class Unprivileged {
public:
    Unprivileged()
    {
        if (::geteuid() == 0) {
            group_ = ::setegid(65534) == 0;
            user_ = ::seteuid(65534) == 0;
        }
    }
    ~Unprivileged()
    {
        if (user_)
            (void)::seteuid(0);
        if (group_)
            (void)::setegid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool Effective() const { return ::geteuid() != 0; }

private:
    bool group_ = false;
    bool user_ = false;
};
