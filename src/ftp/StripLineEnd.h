#pragma once
#include <QString>

namespace modDSSock {
// Removes one line end (CR LF, LF or CR) from the end of the text.
QString StripLineEnd(const QString& text);
} // namespace modDSSock
