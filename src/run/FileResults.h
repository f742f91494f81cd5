// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/ByValueIterator.h"
#include "base/Outcome.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// What became of one file the run meant to upload.
struct FileResult {
    QString path;         // the remote path, or the local path when no remote path could be formed
    Outcome<> outcome;    // confirmed by the server, or why not
    bool skipped = false; // never offered to the server (its name, its type, unreadable)
};

// The outcomes of a run's files, in the order of the run. A first publish has one for every
// file of the site, and most are confirmations, so they are held compactly: each directory
// once, each name in one block of text, and a failure's reason in a side table; reading one
// gives a whole FileResult.
class FileResults {
public:
    FileResults() = default;
    FileResults(std::initializer_list<FileResult> results);
    FileResults(const std::vector<FileResult>& results);

    // Room for n results in all.
    void reserve(std::size_t n) { entries_.reserve(n); }
    void push_back(const FileResult& result);
    void pop_back();
    // Result i becomes result (a retried file's second outcome takes the place of its first).
    void Set(std::size_t i, const FileResult& result);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    FileResult operator[](std::size_t i) const;
    FileResult back() const { return (*this)[size() - 1]; }
    bool OkAt(std::size_t i) const { return entries_[i].failure < 0; }
    bool SkippedAt(std::size_t i) const { return entries_[i].skipped; }
    QString PathAt(std::size_t i) const;
    // The results that are not confirmations.
    int FailureCount() const;

    using const_iterator = ByValueIterator<FileResults, FileResult, std::size_t>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Entry {
        std::uint32_t dir = 0;       // in dirs_: the path up to its last "/", that included
        std::uint32_t nameStart = 0; // in names_: the rest of the path
        std::uint32_t nameLength = 0;
        std::int32_t failure = -1; // in failures_; none for a confirmation
        bool skipped = false;
    };

    Entry Made(const FileResult& result);
    std::uint32_t DirNumber(QStringView dir);

    std::vector<Entry> entries_;
    QStringList dirs_;
    QHash<QString, std::uint32_t> dirNumbers_;
    std::u16string names_;
    std::vector<Failure> failures_;
};
