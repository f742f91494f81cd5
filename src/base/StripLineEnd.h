// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// Removes one line end (CR LF, LF or CR) from the end of the text.
QString StripLineEnd(const QString& text);