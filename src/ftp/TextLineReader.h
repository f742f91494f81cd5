// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>

class QIODevice;

// Reads a text file line by line for a text-mode upload: a line ends at CR, LF or CR LF, which
// are dropped, and a last line without a line end is a line too. Holds one read-ahead block.
class TextLineReader {
public:
    explicit TextLineReader(QIODevice& device) : device_(device) {}

    // The next line in line; false at the end of the file.
    bool Next(QByteArray& line);
    bool Failed() const { return failed_; }

private:
    bool Fill();

    QIODevice& device_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};
