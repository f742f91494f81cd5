// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QList>
#include <sys/types.h>

// Every process below root in the process tree, read from /proc; a server's sessions may be
// session leaders of their own, which a signal to the server's process group misses.
QList<pid_t> Descendants(pid_t root);
