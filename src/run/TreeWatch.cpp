// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/TreeWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What a save, a copy, a move or a removal gives; IN_MODIFY too, so that a long write keeps
// the tree from counting as quiet until it ends.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                             IN_DONT_FOLLOW;

} // namespace

TreeWatch::TreeWatch(QString root, DirectoryRule watchDirectory, ChangeRule counts, QObject* parent)
    : QObject(parent), root_(std::move(root)), watchDirectory_(std::move(watchDirectory)),
      counts_(std::move(counts))
{
    // AddTree compares paths with root_ and joins names to it with "/", so "/srv/site//" is cut to
    // "/srv/site"; "/" alone is kept.
    while (root_.size() > 1 && root_.endsWith('/'))
        root_.chop(1);
}

TreeWatch::~TreeWatch()
{
    // The notifier must go before its descriptor is closed, or it would go on watching a number
    // the system may hand out again.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

bool TreeWatch::Start()
{
    // OnReadable reads until nothing is left, which would block the event loop without
    // IN_NONBLOCK.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    AddTree(root_);
    // True also when the limit left even the root unwatched, so a caller has to ask LimitReached()
    // as well.
    return !paths_.isEmpty() || limitReached_;
}

bool TreeWatch::AddOne(const QString& path)
{
    const int wd = ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), kEvents);
    if (wd >= 0) {
        // A directory that is watched already gives the same descriptor again, so adding it twice
        // only replaces its path.
        paths_.insert(wd, path);
        return true;
    }
    if (errno == ENOSPC && !limitReached_) {
        limitReached_ = true;
        problem_ =
            "the limit of inotify watches (fs.inotify.max_user_watches) is reached at " + path;
    } else if (path == root_) {
        problem_ = path + ": " + QString::fromLocal8Bit(std::strerror(errno));
    }
    return false;
}

void TreeWatch::AddTree(const QString& path)
{
    if (path != root_ && !watchDirectory_(path))
        return;
    // The watch comes before the listing: a subdirectory made in between shows up as an event, in
    // the listing or in both, whereas the other order could miss it.
    if (!AddOne(path))
        return;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Links are not followed: the scan reaches a directory inside the site by its own name.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const QString child = path + '/' + QFile::decodeName(entry->d_name);
        // isDir() follows links, so a link to a directory can get this far; IN_ONLYDIR with
        // IN_DONT_FOLLOW then makes AddOne fail on it.
        if (entry->d_type == DT_UNKNOWN && !QFileInfo(child).isDir())
            continue;
        AddTree(child);
    }
    ::closedir(dir);
}

void TreeWatch::OnReadable()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced before the tests below, so that each continue goes on to the next event;
            // len counts the name with its padding.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: the next run's scan finds what they were.
                emit Changed(root_);
                continue;
            }
            const QString dir = paths_.value(event->wd);
            if (event->mask & IN_IGNORED) {
                // IN_IGNORED says that the kernel has dropped the watch, for instance because the
                // directory was deleted.
                paths_.remove(event->wd);
                continue;
            }
            if (dir.isEmpty())
                continue;
            // len is 0 when the event concerns the watched directory itself.
            const QString path = event->len > 0 ? dir + '/' + QFile::decodeName(event->name) : dir;
            // A directory moved in may already hold a whole tree, which sends no events of its
            // own, so it is walked in full.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
                AddTree(path);
            if (counts_(path))
                emit Changed(path);
        }
    }
}
