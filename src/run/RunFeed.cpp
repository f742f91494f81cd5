// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/RunFeed.h"

#include "run/AtomFeed.h"
#include "run/ChangeStore.h"
#include "settings/ExtensionSettings.h"
#include "settings/Settings.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Creates the file and writes all the bytes, giving the system's error text when opening, writing
// or closing fails. Empty bytes skip the loop and leave an empty file.
Outcome<> WriteNewFile(const QString& path, const QByteArray& bytes)
{
    // The directory is the run's own; O_EXCL still refuses whatever stands at the name.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure{QString::fromLocal8Bit(std::strerror(errno))};
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A call may take fewer bytes than offered: with 10 left and 4 taken, data moves on by 4
        // and the next call offers 6. One interrupted by a signal before it wrote anything is
        // repeated from the same position.
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return Failure{QString::fromLocal8Bit(std::strerror(error))};
        }
        data += n;
        left -= n;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        return Failure{QString::fromLocal8Bit(std::strerror(errno))};
    return {};
}

} // namespace

RunFeed::RunFeed(const Settings& settings, const RunSettings& run, ChangeStore& store, LogLine log)
    : settings_(settings), run_(run), store_(store), entries_(store.Database()),
      log_(std::move(log))
{}

bool RunFeed::Enabled() const
{
    return !run_.feed.isEmpty();
}

void RunFeed::RunBegins()
{
    if (!Enabled())
        return;
    // DropThisRuns removes the entries after this number, so it has to be read before the run's
    // first Confirmed.
    const Outcome<qint64> last = entries_.LastSeq();
    before_ = last ? *last : 0;
}

void RunFeed::Confirmed(const QString& linkText)
{
    if (!Enabled())
        return;
    if (const Outcome<> added = entries_.Add(linkText, QDateTime::currentDateTime()); !added)
        log_("Cannot keep the feed entry in the store " + store_.StorePath() + ": " + linkText +
             ": " + added.Reason());
}

void RunFeed::DropThisRuns()
{
    if (!Enabled())
        return;
    if (const Outcome<> dropped = entries_.DropAfter(before_); !dropped)
        log_("Cannot drop the feed entries of the cancelled run from the store " +
             store_.StorePath() + ": " + dropped.Reason());
}

bool RunFeed::Due(bool pageFailed)
{
    if (!Enabled() || pageFailed)
        return false;
    // A store that cannot be read counts as not due: the failure is logged and no feed goes up on
    // a guess.
    const Outcome<bool> due = entries_.Unpublished();
    if (!due)
        log_("Cannot read from the store " + store_.StorePath() +
             " whether the feed is published: " + due.Reason());
    return due && *due;
}

QString RunFeed::PageDirectory() const
{
    // The result ends in a slash so that file names can be appended directly: "/news" becomes
    // "/news/", and an unset WhatsNew gives "/".
    QString dir = settings_.WhatsNew.value_or(QString());
    if (!dir.endsWith('/'))
        dir += '/';
    return dir;
}

Outcome<QString> RunFeed::Write(const QString& dir)
{
    const QString name = run_.feed;
    const Outcome<QVector<AtomFeed::Entry>> newest = entries_.Newest();
    if (!newest)
        return Failure{"Feed not made: its entries cannot be read from the store " +
                       store_.StorePath() + ": " + newest.Reason()};
    AtomFeed::Feed feed;
    feed.siteUrl = run_.siteUrl;
    feed.pageLink = PageDirectory() + "whatsnew.html";
    feed.feedLink = PageDirectory() + name;
    feed.entries = *newest;
    feed.now = QDateTime::currentDateTime();
    // The template is the page as it was last made, so its title is the page's.
    QFile page(settings_.localwhatsnew.value_or(QString()));
    // A page that cannot be opened does not fail the feed, it only leaves the title unset here. At
    // most 1048576 bytes are searched for the title.
    if (page.open(QIODevice::ReadOnly))
        feed.title = AtomFeed::PageTitle(page.read(1 << 20));
    const QString path = dir + "/" + name;
    if (const Outcome<> written = WriteNewFile(path, AtomFeed::Build(feed)); !written)
        return Failure{"Feed not made: " + path + " cannot be written: " + written.Reason()};
    return path;
}

QString RunFeed::RemotePath(const QString& wwwDir) const
{
    // No separator is put after wwwDir: "/www" with WhatsNew "/news" and feed "feed.xml" gives
    // "/www/news/feed.xml".
    return wwwDir + PageDirectory() + run_.feed;
}

void RunFeed::Published(bool confirmed)
{
    // Stored inverted: a confirmed upload clears the mark that Due reads, and a failed one sets
    // it, so the feed is still due later.
    if (const Outcome<> kept = entries_.SetUnpublished(!confirmed); !kept)
        log_("Cannot record in the store " + store_.StorePath() +
             " whether the feed is published: " + kept.Reason());
}
