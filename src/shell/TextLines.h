#pragma once
#include <QByteArray>
#include <functional>

// Calls visit with every line of text, without its line end. A line ends at CR LF, at a lone
// CR or at LF, so files from Windows, old Macs and Linux read alike; a last line without an
// end counts too. The line shares the text's bytes. visit returns false to stop early.
void ForEachLine(const QByteArray& text, const std::function<bool(const QByteArray& line)>& visit);
