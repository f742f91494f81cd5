// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdlib>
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
    // A process that cannot become root again would run every later test as nobody and report
    // results that mean nothing: it stops instead.
    ~Unprivileged()
    {
        if (user_ && ::seteuid(0) != 0)
            std::abort();
        if (group_ && ::setegid(0) != 0)
            std::abort();
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool Effective() const { return ::geteuid() != 0; }

private:
    bool group_ = false;
    bool user_ = false;
};
