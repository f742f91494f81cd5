// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/TreeScan.h"

#include "base/ActivityLog.h"
#include "base/EscapeName.h"
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"
#include "run/SiteFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <optional>
#include <vector>

namespace {

using DirectoryId = std::pair<dev_t, ino_t>;

struct ListedFile {
    QString name;
    bool viaLink = false;
    ScanStamp stamp;
};

// A regular file's time and size, from a stat made relative to its directory.
ScanStamp StampOf(const struct stat& st)
{
    return {qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size)};
}

struct SubDirectory {
    QString name;
    bool viaLink = false;
    DirectoryId id{};
};

bool NameLess(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b; // names equal but for case keep one fixed order
}

// Version-control data never belongs on a web server.
bool IsVersionControl(const char* name)
{
    return std::strcmp(name, ".git") == 0 || std::strcmp(name, ".svn") == 0 ||
           std::strcmp(name, ".hg") == 0;
}

// Text can only hold a name that decodes and encodes back to the same bytes; any other name
// would silently stand for a different file (or for several).
bool DecodeExactly(const char* raw, QString* name)
{
    const QByteArray bytes = QByteArray::fromRawData(raw, static_cast<int>(std::strlen(raw)));
    *name = QFile::decodeName(bytes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii || QFile::encodeName(*name) == bytes;
}

// One walk: the directories already seen, so that a link cannot lead back into one of them.
class TreeWalk {
public:
    TreeWalk(ActivityLog& log, bool followAll, QStringList& dirs, QStringList& files,
             std::vector<ScanStamp>& stamps, QStringList& failures, QStringList& skippedLinks,
             QStringList& linkedFiles, const QString& siteRoot, QStringList& unreadable,
             CompactPaths* compact, const TreeScan& scan, QStringList& ignored)
        : log_(log), dirs_(dirs), files_(files), stamps_(stamps), failures_(failures),
          skippedLinks_(skippedLinks), linkedFiles_(linkedFiles), followAll_(followAll),
          siteRoot_(ResolvedSiteRoot(siteRoot)), unreadable_(unreadable), compact_(compact),
          ignore_(scan.ignore), ignored_(ignored)
    {}

    // Appends the subdirectories of dir to the directory list and its files to the file list.
    void ListDirectory(const QString& dir);

private:
    // What one directory entry leads to: its type after a link is followed, and its stat when
    // one was needed to tell.
    struct Entry {
        unsigned char type = DT_UNKNOWN;
        bool viaLink = false;
        bool statted = false; // st holds what the name leads to
        struct stat st {};
    };
    // Empty for an entry gone since it was listed, or a broken link.
    static std::optional<Entry> EntryOf(int fd, const dirent& listed);
    // Keeps a listed entry for the lists, or says why it is left out.
    void TakeEntry(const QString& dir, int fd, const dirent& listed,
                   std::vector<SubDirectory>& subdirs, std::vector<ListedFile>& files);
    void AddSubdirectories(const QString& dir, const std::vector<SubDirectory>& subdirs);
    void AddFiles(const QString& dir, const std::vector<ListedFile>& files);

    QString Report(const QString& text) { return log_.Line(text); }
    // The failures are kept as their lines showed them, for standard error and the problems'
    // list.
    void Fail(const QString& text) { failures_ << log_.Failure(text); }
    void Fail(const ShownLine& line) { failures_ << log_.Failure(line); }
    void CannotRead(const QString& dir, int error)
    {
        unreadable_ << dir;
        Fail("Cannot read directory " + dir + ": " + qt_error_string(error));
    }

    ActivityLog& log_;
    QStringList& dirs_;
    QStringList& files_;
    std::vector<ScanStamp>& stamps_;
    QStringList& failures_;
    QStringList& skippedLinks_;
    QStringList& linkedFiles_;
    const bool followAll_;
    const QString siteRoot_;
    QStringList& unreadable_;
    CompactPaths* compact_; // files go here, when set, instead of into files_
    const std::function<bool(const QString&, bool)>& ignore_;
    QStringList& ignored_;
    std::set<DirectoryId> seen_;

    // True, with its line, for a link whose target lies outside the site.
    bool LeadsOut(const QString& path)
    {
        if (followAll_)
            return false;
        const QString target = QFileInfo(path).canonicalFilePath();
        if (LiesInSite(target, siteRoot_))
            return false;
        skippedLinks_ << Report(LinkLeadsOutLine(path, target));
        return true;
    }
};

void TreeWalk::ListDirectory(const QString& dir)
{
    DIR* stream = ::opendir(QFile::encodeName(dir).constData());
    if (!stream) {
        CannotRead(dir, errno);
        return;
    }
    const int fd = ::dirfd(stream);
    struct stat self;
    if (::fstat(fd, &self) == 0)
        seen_.insert({self.st_dev, self.st_ino});

    std::vector<SubDirectory> subdirs;
    std::vector<ListedFile> files;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            if (errno != 0)
                CannotRead(dir, errno);
            break;
        }
        TakeEntry(dir, fd, *entry, subdirs, files);
    }
    ::closedir(stream);

    std::sort(subdirs.begin(), subdirs.end(), [](const SubDirectory& a, const SubDirectory& b) {
        return NameLess(a.name, b.name);
    });
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return NameLess(a.name, b.name); });
    AddSubdirectories(dir, subdirs);
    AddFiles(dir, files);
}

std::optional<TreeWalk::Entry> TreeWalk::EntryOf(int fd, const dirent& listed)
{
    Entry entry;
    entry.type = listed.d_type;
    if (entry.type == DT_UNKNOWN) {
        if (::fstatat(fd, listed.d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt; // gone since it was listed
        const mode_t mode = entry.st.st_mode;
        entry.statted = !S_ISLNK(mode);
        entry.type = S_ISDIR(mode)   ? DT_DIR
                     : S_ISREG(mode) ? DT_REG
                     : S_ISLNK(mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    entry.viaLink = entry.type == DT_LNK;
    if (entry.viaLink) {
        if (::fstatat(fd, listed.d_name, &entry.st, 0) != 0)
            return std::nullopt; // a broken link names nothing to upload
        entry.statted = true;
        const mode_t mode = entry.st.st_mode;
        entry.type = S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : DT_UNKNOWN;
    }
    return entry;
}

void TreeWalk::TakeEntry(const QString& dir, int fd, const dirent& listed,
                         std::vector<SubDirectory>& subdirs, std::vector<ListedFile>& files)
{
    const char* raw = listed.d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
        return;
    std::optional<Entry> entry = EntryOf(fd, listed);
    if (!entry || (entry->type != DT_DIR && entry->type != DT_REG))
        return; // sockets, FIFOs and devices are no part of a site
    const bool isDirectory = entry->type == DT_DIR;
    if (isDirectory && IsVersionControl(raw))
        return;

    QString name;
    if (!DecodeExactly(raw, &name)) {
        // The name has no text form: its bytes are written out here, the rest of the line
        // escaped alike.
        Fail(ShownLine{"Not listed, the name is not valid UTF-8: " +
                       TreeScan::JoinPath(EscapeControlCharacters(dir), EscapeNameBytes(raw))});
        return;
    }
    if (ignore_ && ignore_(TreeScan::JoinPath(dir, name), isDirectory)) {
        ignored_ << TreeScan::JoinPath(dir, name) + (isDirectory ? "/" : "");
        return;
    }
    if (entry->viaLink && LeadsOut(TreeScan::JoinPath(dir, name)))
        return;
    const struct stat& st = entry->st;
    if (isDirectory) {
        subdirs.push_back({name, entry->viaLink,
                           entry->viaLink ? DirectoryId{st.st_dev, st.st_ino} : DirectoryId{}});
        return;
    }
    // The one look at the file the change check needs, while its directory is open.
    if (!entry->statted)
        entry->statted =
            ::fstatat(fd, raw, &entry->st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    files.push_back({name, entry->viaLink, entry->statted ? StampOf(st) : ScanStamp{}});
}

// Checked in list order, so which of two links to one directory is followed is fixed.
void TreeWalk::AddSubdirectories(const QString& dir, const std::vector<SubDirectory>& subdirs)
{
    for (const SubDirectory& sub : subdirs) {
        const QString path = TreeScan::JoinPath(dir, sub.name);
        if (sub.viaLink && !seen_.insert(sub.id).second) {
            Report("Not following link " + path + ": its directory is listed already");
            continue;
        }
        dirs_ << path;
    }
}

void TreeWalk::AddFiles(const QString& dir, const std::vector<ListedFile>& files)
{
    if (compact_ && !files.empty())
        compact_->EnterDirectory(dir);
    for (const ListedFile& file : files) {
        stamps_.push_back(file.stamp);
        if (compact_) {
            compact_->Add(file.name);
            if (file.viaLink)
                linkedFiles_ << TreeScan::JoinPath(dir, file.name);
            continue;
        }
        files_ << TreeScan::JoinPath(dir, file.name);
        if (file.viaLink)
            linkedFiles_ << files_.last();
    }
}

} // namespace

TreeScan::TreeScan(const Settings& settings, const RunSettings& run, ActivityLog& log,
                   QObject* parent)
    : QObject(parent), settings_(settings), run_(run), log_(log)
{}

QString TreeScan::JoinPath(const QString& dir, const QString& name)
{
    return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

void TreeScan::ScanTree(const QString& startDir)
{
    directories.clear();
    files.clear();
    stamps.clear();
    if (compactFiles)
        compactFiles->clear();
    Failures.clear();
    SkippedLinks.clear();
    LinkedFiles.clear();
    unreadableDirectories.clear();
    Ignored.clear();
    log_.Line("reading files...");
    if (startDir.isEmpty()) {
        // The start directory is taken at start-up only; Options may have set DataPad since.
        const bool setSince = !settings_.DataPad.value_or(QString()).isEmpty();
        Failures << (setSince ? QStringLiteral("The data path was set after start-up; start "
                                               "Tolvane again to use it.")
                              : QStringLiteral("Cannot read files: no start directory (DataPad) "
                                               "is set"));
        log_.Failure(Failures.last());
        return;
    }
    // The site is DataPad; a scan without one (a test of the walk alone) keeps to its start.
    const QString dataPad = settings_.DataPad.value_or(QString());
    TreeWalk walk(log_, run_.followLinks == RunSettings::FollowLinks::All, directories, files,
                  stamps, Failures, SkippedLinks, LinkedFiles,
                  dataPad.isEmpty() ? startDir : dataPad, unreadableDirectories, compactFiles,
                  *this, Ignored);
    walk.ListDirectory(startDir);
    // directories is the queue: directories appended while walking are visited in their turn.
    // A copy, as appending to directories may move its entries.
    for (int j = 0; j < directories.size(); ++j)
        walk.ListDirectory(QString(directories.at(j)));
    Ignored.sort();
}
