// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/WhatsNew.h"

#include "settings/ExclusionRules.h"
#include "run/WhatsNewPage.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Failure PageNotMade(const QString& what, const QString& reason)
{
    return {"What's new page not made: " + what + ": " + reason};
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Outcome<QByteArray> ReadTemplate(const QString& path)
{
    const QFileInfo info(path);
    // A directory or a FIFO would fail or block when read as a page.
    if (info.exists() && !info.isFile())
        return Failure{"not a regular file"};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{file.errorString()};
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Failure{file.errorString()};
    return text;
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Writes bytes to a new file of its own beside target, then renames it onto target: the
// target is either the old file or the whole new one, never half-written. The new file is
// created exclusively and the rename replaces a link at target rather than the file it points
// to, so a link planted in a shared directory is never followed.
Outcome<> WriteBesideAndRename(const QString& target, const QByteArray& bytes, mode_t mode)
{
    QByteArray tempName = QFile::encodeName(target) + ".XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return Failure{ErrnoText(errno)};
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(tempName.constData(), QFile::encodeName(target).constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tempName.constData());
        return Failure{ErrnoText(error)};
    }
    return {};
}

// The template is replaced where it really lives, keeping its permissions, when its name is a
// link the user made.
Outcome<> ReplaceTemplate(const QString& templatePath, const QByteArray& page)
{
    const QFileInfo info(templatePath);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : templatePath;
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return Failure{ErrnoText(errno)};
    return WriteBesideAndRename(target, page, st.st_mode & 07777);
}

// True when the page's own name is the template file itself (not a link to it): then replacing
// the template also puts the page in place.
bool PageNameIsTemplate(const QString& pagePath, const QString& templatePath)
{
    struct stat page {
    }, tmpl{};
    return ::lstat(QFile::encodeName(pagePath).constData(), &page) == 0 &&
           ::stat(QFile::encodeName(templatePath).constData(), &tmpl) == 0 &&
           page.st_dev == tmpl.st_dev && page.st_ino == tmpl.st_ino;
}

} // namespace

void AddChangedFile(QStringList& ChangedFiles, const QStringList& ExcludedExtensions,
                    const QStringList& ForgottenFiles, const QString& WWWDir,
                    const QString& linkText)
{
    if (HasExcludedExtension(ExcludedExtensions, linkText))
        return;
    if (IsForgotten(ForgottenFiles, linkText))
        return;
    // The cut goes by count alone, as the link is meant to start at the site's root.
    ChangedFiles << (WWWDir.isEmpty() ? linkText : linkText.mid(WWWDir.size()));
}

Outcome<QString> BuildWhatsNew(const QStringList& ChangedFiles, const QString& templatePath,
                               const QString& tempDir, const QString& dateTimeText)
{
    if (templatePath.isEmpty())
        return PageNotMade("no template", "the setting localwhatsnew is empty");

    const Outcome<QByteArray> templateText = ReadTemplate(templatePath);
    if (!templateText)
        return PageNotMade("template " + templatePath + " cannot be read", templateText.Reason());

    const WhatsNewPage::Page built = WhatsNewPage::Build(*templateText, ChangedFiles, dateTimeText);
    // Published, such a page would announce nothing of the run: the template is left as it is.
    if (built.blocks == 0)
        return Failure{"What's new page has no " + QString(WhatsNewPage::MarkerLine) +
                       " line: " + templatePath};
    const QByteArray& page = built.text;

    const QString pagePath = tempDir + "/whatsnew.html";
    if (!PageNameIsTemplate(pagePath, templatePath)) {
        if (const Outcome<> written = WriteBesideAndRename(pagePath, page, 0600); !written)
            return PageNotMade(pagePath + " cannot be written", written.Reason());
    }
    if (const Outcome<> replaced = ReplaceTemplate(templatePath, page); !replaced)
        return PageNotMade("template " + templatePath + " cannot be replaced", replaced.Reason());
    return pagePath;
}
