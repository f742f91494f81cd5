// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/ByValueIterator.h"
#include "run/CompactPaths.h"
#include "run/FileHash.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

// What a run will do with one listed file, decided before anything is sent.
struct PlannedFile {
    // SameContent (Compare=content): the time changed, the size and the hash did not; the
    // new time is recorded without an upload.
    enum class Action : std::uint8_t { Unchanged, Send, Skip, SameContent };

    QString listed; // the path as the scan listed it
    Action action = Action::Unchanged;
    QString localPath; // the listed path rebased on DataPad; empty when it cannot be rebased
    QString timeText;  // Send: the modification time recorded once the upload is confirmed;
                       // SameContent: the new time to record
    std::time_t timeSeconds = 0; // the second timeText names
    QString reason;              // Skip: the activity line that says why the file is not sent
    qint64 sizeBytes = 0;        // Send: the file's size when it was checked
    bool viaLink = false;        // the listed name is a link the scan followed into the site
    FileContent content;         // SameContent: the size, hash and stamp it was found to have
    bool racy = false;           // SameContent: modified no earlier than it was hashed

    // The path that names a skipped file in the run's result: the local path, or the listed
    // one when it could not be rebased.
    QString ResultPath() const { return localPath.isEmpty() ? listed : localPath; }
};

// The files of a plan, held compactly: a first publish plans every file of the site, so a
// PlannedFile of its own for each (four texts) would cost some 500 bytes a file. Each file is
// a small record here that points into the scan's list of paths; its local path and time
// text are worked out again when the file is looked at, and only the few skipped and
// same-content files keep their reason or content, in side tables. Reading one gives a whole
// PlannedFile.
class PlannedFiles {
public:
    // The scan's list the files point into, and the DataPad ("/" at its end) local paths are
    // rebased on.
    void SetPaths(CompactPaths listed, const QString& dataPad);
    // File listedIndex of those paths, as decided.
    void Add(qsizetype listedIndex, const PlannedFile& file);

    qsizetype size() const { return qsizetype(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    PlannedFile At(qsizetype i) const;
    PlannedFile operator[](qsizetype i) const { return At(i); }
    PlannedFile::Action ActionAt(qsizetype i) const { return entries_[std::size_t(i)].action; }
    qint64 SizeAt(qsizetype i) const { return entries_[std::size_t(i)].sizeBytes; }
    // The files for which first holds go first, each group in its order.
    void PutFirst(const std::function<bool(const PlannedFile&)>& first);

    using const_iterator = ByValueIterator<PlannedFiles, PlannedFile, qsizetype>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Entry {
        std::uint32_t listed = 0; // its index in paths_
        PlannedFile::Action action = PlannedFile::Action::Unchanged;
        bool viaLink = false;
        bool racy = false;
        bool timed = false;       // it has a time text, of seconds
        std::int32_t detail = -1; // Skip: in reasons_; SameContent: in contents_
        qint64 sizeBytes = 0;
        std::time_t seconds = 0;
    };

    CompactPaths paths_;
    QString dataPad_;
    std::vector<Entry> entries_;
    std::vector<QString> reasons_;
    std::vector<FileContent> contents_;
};
