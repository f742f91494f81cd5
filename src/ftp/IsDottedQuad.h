// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// True when the text, without leading and trailing blanks, is four decimal numbers from 0 to
// 255 joined by dots, none with a leading zero (so "01.2.3.4" is taken for a host name).
bool IsDottedQuad(const QString& host);