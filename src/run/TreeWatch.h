// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// Watches a directory tree with inotify, one watch per directory, so that a change anywhere in
// it is noticed without a scan. Directories made or moved in later are watched as they appear.
// Which directories are watched, and which changes count, is the caller's rule: a directory
// the scan does not walk, or a file the run itself rewrites, should not start a run.
class TreeWatch : public QObject {
    Q_OBJECT
public:
    // Whether the directory (absolute path, no trailing "/") is watched, below the root.
    using DirectoryRule = std::function<bool(const QString& path)>;
    // Whether a change to path (a file or directory) counts.
    using ChangeRule = std::function<bool(const QString& path)>;

    TreeWatch(QString root, DirectoryRule watchDirectory, ChangeRule counts,
              QObject* parent = nullptr);
    ~TreeWatch() override;

    // Watches the whole tree. False when inotify cannot be had at all or the root cannot be
    // watched (it is missing, say); LimitReached() when some directories could not be watched
    // because of fs.inotify.max_user_watches.
    bool Start();
    bool LimitReached() const { return limitReached_; }
    int WatchCount() const { return int(paths_.size()); }
    // Why Start failed, or what the limit left unwatched.
    QString Problem() const { return problem_; }

signals:
    // Something in the tree changed (a file written, made, moved or removed).
    void Changed(const QString& path);

private:
    void AddTree(const QString& path);
    bool AddOne(const QString& path);
    void OnReadable();

    QString root_;
    DirectoryRule watchDirectory_;
    ChangeRule counts_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QHash<int, QString> paths_; // watch descriptor -> directory
    bool limitReached_ = false;
    QString problem_;
};
