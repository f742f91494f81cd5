// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/TextLineReader.h"

#include <QIODevice>

namespace {
constexpr qint64 kReadAheadBytes = 64 * 1024;
}

bool TextLineReader::Fill()
{
    if (eof_)
        return false;
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const QByteArray more = device_.read(kReadAheadBytes);
    if (more.isEmpty()) {
        eof_ = true;
        failed_ = device_.atEnd() ? false : true;
        return false;
    }
    buffer_ += more;
    return true;
}

bool TextLineReader::Next(QByteArray& line)
{
    for (;;) {
        qsizetype end = pos_;
        while (end < buffer_.size() && buffer_[end] != '\r' && buffer_[end] != '\n')
            ++end;
        if (end < buffer_.size()) {
            // A CR as the last byte read may be the first half of CR LF: look further first.
            // (Fill moves the buffer, so the search starts again.)
            if (buffer_[end] == '\r' && end + 1 == buffer_.size() && !eof_) {
                Fill();
                continue;
            }
            line = buffer_.mid(pos_, end - pos_);
            qsizetype next = end + 1;
            if (buffer_[end] == '\r' && next < buffer_.size() && buffer_[next] == '\n')
                ++next;
            pos_ = next;
            return true;
        }
        if (!Fill()) {
            if (pos_ >= buffer_.size())
                return false;
            line = buffer_.mid(pos_);
            pos_ = buffer_.size();
            return true;
        }
    }
}
