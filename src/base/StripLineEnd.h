#pragma once
#include <QString>
// Removes one line end (CR LF, LF or CR) from the end of the text.
QString StripLineEnd(const QString& text);