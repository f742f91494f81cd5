// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QtGlobal>
#include <vector>

// What the upload benchmarks share: the file they send and the figures they print.

// A field of /proc/self/status in KiB ("VmHWM:" is the peak resident memory); -1 if unknown.
qint64 StatusKiB(const char* field);
// bytes of noise, no two 1 MiB blocks alike; false when the file cannot be written.
bool MakeFile(const QString& path, qint64 bytes);
double MiBPerSecond(qint64 bytes, qint64 ms);
double Median(std::vector<double> values);
