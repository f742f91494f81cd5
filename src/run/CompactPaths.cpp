// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/CompactPaths.h"

// Builds an append-only list: Add files each name under the directory entered last, so
// EnterDirectory must come before the first Add. dirOf_ and nameStart_ grow together, and index i
// means the same file in both.
void CompactPaths::EnterDirectory(const QString& dir)
{
    dirs_ << dir;
}

void CompactPaths::Add(const QString& name)
{
    nameStart_.push_back(std::uint32_t(names_.size()));
    dirOf_.push_back(std::uint32_t(dirs_.size() - 1));
    names_.append(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()));
}

QString CompactPaths::NameAt(qsizetype i) const
{
    const std::size_t at = nameStart_[std::size_t(i)];
    // A name ends where the next begins: "a.txt" and "bc" start at 0 and 5, and the last one runs
    // to the block's end, 7.
    const std::size_t end =
        std::size_t(i) + 1 < nameStart_.size() ? nameStart_[std::size_t(i) + 1] : names_.size();
    return QString(reinterpret_cast<const QChar*>(names_.data() + at), qsizetype(end - at));
}

QString CompactPaths::At(qsizetype i) const
{
    const QString& dir = dirs_.at(qsizetype(dirOf_[std::size_t(i)]));
    const QString name = NameAt(i);
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

void CompactPaths::clear()
{
    dirs_.clear();
    dirOf_.clear();
    nameStart_.clear();
    names_.clear();
}
