// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/FileResults.h"

// Holds results in packed form: each directory's text once, the names end to end in one block, the
// failures in a list of their own, and a small entry per result with the numbers that lead to
// them. Adding and replacing both go through Made, which appends to these shared stores, while
// reading puts a new FileResult together. Entries refer to the stores by position, so only text or
// failures at the very end may be removed.
FileResults::FileResults(std::initializer_list<FileResult> results)
{
    for (const FileResult& result : results)
        push_back(result);
}

FileResults::FileResults(const std::vector<FileResult>& results)
{
    for (const FileResult& result : results)
        push_back(result);
}

// dirs_ and dirNumbers_ must grow together, since a directory's number is its position in dirs_.
std::uint32_t FileResults::DirNumber(QStringView dir)
{
    // Files come mostly in the order of the scan, one directory after the other.
    if (!dirs_.isEmpty() && dirs_.constLast() == dir)
        return std::uint32_t(dirs_.size() - 1);
    const QString key = dir.toString();
    if (const auto known = dirNumbers_.constFind(key); known != dirNumbers_.constEnd())
        return *known;
    const auto number = std::uint32_t(dirs_.size());
    dirs_ << key;
    dirNumbers_.insert(key, number);
    return number;
}

FileResults::Entry FileResults::Made(const FileResult& result)
{
    const QStringView path(result.path);
    // The slash stays with the directory, so PathAt need only join the two: "/a/b.txt" is cut at 3
    // into "/a/" and "b.txt". Without a slash lastIndexOf gives -1, the cut is 0 and the directory
    // is empty.
    const qsizetype cut = path.lastIndexOf(u'/') + 1;
    Entry entry;
    entry.dir = DirNumber(path.left(cut));
    entry.nameStart = std::uint32_t(names_.size());
    entry.nameLength = std::uint32_t(path.size() - cut);
    names_.append(reinterpret_cast<const char16_t*>(path.utf16()) + cut, entry.nameLength);
    if (!result.outcome) {
        entry.failure = std::int32_t(failures_.size());
        failures_.push_back(result.outcome.Fail());
    }
    entry.skipped = result.skipped;
    return entry;
}

void FileResults::push_back(const FileResult& result)
{
    entries_.push_back(Made(result));
}

void FileResults::pop_back()
{
    const Entry last = entries_.back();
    entries_.pop_back();
    // Its text goes too when nothing was added after it; a replaced entry's stays unused.
    if (std::size_t(last.nameStart) + last.nameLength == names_.size())
        names_.resize(last.nameStart);
    // A failure further forward stays, because removing it would shift the positions other entries
    // hold.
    if (last.failure >= 0 && std::size_t(last.failure) + 1 == failures_.size())
        failures_.pop_back();
}

void FileResults::Set(std::size_t i, const FileResult& result)
{
    entries_[i] = Made(result);
}

QString FileResults::PathAt(std::size_t i) const
{
    const Entry& entry = entries_[i];
    const QString& dir = dirs_.at(qsizetype(entry.dir));
    QString path;
    path.reserve(dir.size() + qsizetype(entry.nameLength));
    path.append(dir);
    path.append(QStringView(names_.data() + entry.nameStart, qsizetype(entry.nameLength)));
    return path;
}

FileResult FileResults::operator[](std::size_t i) const
{
    const Entry& entry = entries_[i];
    FileResult result;
    result.path = PathAt(i);
    if (entry.failure >= 0)
        result.outcome = failures_[std::size_t(entry.failure)];
    result.skipped = entry.skipped;
    return result;
}

int FileResults::FailureCount() const
{
    int n = 0;
    for (const Entry& entry : entries_)
        n += entry.failure >= 0;
    return n;
}
