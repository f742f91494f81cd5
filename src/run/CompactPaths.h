// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// A long list of file paths held compactly: each directory's path once, and for every file
// only its directory's number and its name, all names in one block of text. A site of a
// million files needs some 30 bytes a file here, where a list of whole paths needs 150.
class CompactPaths {
public:
    // The directory the next files lie in; its path is shared, not copied.
    void EnterDirectory(const QString& dir);
    void Add(const QString& name);

    qsizetype size() const { return qsizetype(nameStart_.size()); }
    bool empty() const { return nameStart_.empty(); }
    // The whole path of file i, as joined with exactly one "/".
    QString At(qsizetype i) const;
    QString NameAt(qsizetype i) const;
    void clear();

private:
    QStringList dirs_;
    std::vector<std::uint32_t> dirOf_;
    std::vector<std::uint32_t> nameStart_;
    std::u16string names_; // every name, one after the other
};
