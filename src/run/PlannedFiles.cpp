// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/PlannedFiles.h"

#include "run/PathMapping.h"
#include "run/StampTexts.h"

#include <algorithm>

// Keeps a plan as small entries and rebuilds a whole PlannedFile when one is read. SetPaths has to
// come before any reading, since an entry holds just an index into that list. Add splits a file
// into an entry and, where needed, a side-table slot; At joins them again. Reordering moves
// entries alone, so their indices stay good.
void PlannedFiles::SetPaths(CompactPaths listed, const QString& dataPad)
{
    paths_ = std::move(listed);
    dataPad_ = dataPad;
}

void PlannedFiles::Add(qsizetype listedIndex, const PlannedFile& file)
{
    Entry entry;
    entry.listed = std::uint32_t(listedIndex);
    entry.action = file.action;
    entry.viaLink = file.viaLink;
    entry.racy = file.racy;
    entry.sizeBytes = file.sizeBytes;
    // Only the presence of the text is kept; At renders it from the seconds, so the two must name
    // the same second.
    entry.timed = !file.timeText.isEmpty();
    entry.seconds = file.timeSeconds;
    if (file.action == PlannedFile::Action::Skip) {
        // The size before the push is the new slot's index; the action tells which table it
        // belongs to.
        entry.detail = std::int32_t(reasons_.size());
        reasons_.push_back(file.reason);
    } else if (file.action == PlannedFile::Action::SameContent) {
        entry.detail = std::int32_t(contents_.size());
        contents_.push_back(file.content);
    }
    entries_.push_back(entry);
}

PlannedFile PlannedFiles::At(qsizetype i) const
{
    const Entry& entry = entries_[std::size_t(i)];
    PlannedFile file;
    file.listed = paths_.At(qsizetype(entry.listed));
    file.action = entry.action;
    file.localPath = PathMapping::RebaseOnDataPad(file.listed, dataPad_);
    file.sizeBytes = entry.sizeBytes;
    file.viaLink = entry.viaLink;
    file.racy = entry.racy;
    if (entry.timed) {
        // The text the change check gave, as it renders every time of that second.
        file.timeText = StampTextsOf(entry.seconds).rendered;
        file.timeSeconds = entry.seconds;
    }
    if (entry.action == PlannedFile::Action::Skip)
        file.reason = reasons_[std::size_t(entry.detail)];
    else if (entry.action == PlannedFile::Action::SameContent)
        file.content = contents_[std::size_t(entry.detail)];
    return file;
}

void PlannedFiles::PutFirst(const std::function<bool(const PlannedFile&)>& first)
{
    std::vector<Entry> firsts;
    std::vector<Entry> rest;
    // Both groups fill in plan order: a, B, c, D with B and D chosen becomes B, D, a, c.
    for (qsizetype i = 0; i < size(); ++i)
        (first(At(i)) ? firsts : rest).push_back(entries_[std::size_t(i)]);
    firsts.insert(firsts.end(), rest.begin(), rest.end());
    entries_ = std::move(firsts);
}
