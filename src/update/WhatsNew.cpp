#include "update/WhatsNew.h"

#include "settings/ExclusionRules.h"
#include "update/WhatsNewPage.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

WhatsNewResult Failure(const QString& what, const QString& reason)
{
    return {false, {}, "What's new page not made: " + what + ": " + reason};
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QByteArray> ReadTemplate(const QString& path, QString& reason)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // A directory or a FIFO would fail or block when read as a page.
        reason = "not a regular file";
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return std::nullopt;
    }
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return std::nullopt;
    }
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
bool WriteBesideAndRename(const QString& target, const QByteArray& bytes, mode_t mode,
                          QString& reason)
{
    QByteArray tempName = QFile::encodeName(target) + ".XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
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
        reason = ErrnoText(error);
    }
    return ok;
}

// The template is replaced where it really lives, keeping its permissions, when its name is a
// link the user made.
bool ReplaceTemplate(const QString& templatePath, const QByteArray& page, QString& reason)
{
    const QFileInfo info(templatePath);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : templatePath;
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0) {
        reason = ErrnoText(errno);
        return false;
    }
    return WriteBesideAndRename(target, page, st.st_mode & 07777, reason);
}

// True when the page's own name is the template file itself (not a link to it): then replacing
// the template also puts the page in place.
bool PageNameIsTemplate(const QString& pagePath, const QString& templatePath)
{
    struct stat page {}, tmpl {};
    return ::lstat(QFile::encodeName(pagePath).constData(), &page) == 0 &&
           ::stat(QFile::encodeName(templatePath).constData(), &tmpl) == 0 &&
           page.st_dev == tmpl.st_dev && page.st_ino == tmpl.st_ino;
}

} // namespace

void AddChangedFile(QStringList& ChangedFiles, const QStringList& ExcludedExtensions,
                    const QStringList& ForgottenFiles, const QString& WWWDir, const QString& bron)
{
    if (Extensie(ExcludedExtensions, bron))
        return;
    if (NoFiles(ForgottenFiles, bron))
        return;
    // The cut goes by count alone, as the link is meant to start at the site's root.
    ChangedFiles << (WWWDir.isEmpty() ? bron : bron.mid(WWWDir.size()));
}

WhatsNewResult BuildWhatsNew(const QStringList& ChangedFiles, const QString& templatePath,
                             const QString& tempDir, const QString& dateTimeText)
{
    if (templatePath.isEmpty())
        return Failure("no template", "the setting localwhatsnew is empty");

    QString reason;
    const auto templateText = ReadTemplate(templatePath, reason);
    if (!templateText)
        return Failure("template " + templatePath + " cannot be read", reason);

    const QByteArray page = WhatsNewPage::Build(*templateText, ChangedFiles, dateTimeText);

    const QString pagePath = tempDir + "/whatsnew.html";
    if (!PageNameIsTemplate(pagePath, templatePath) &&
        !WriteBesideAndRename(pagePath, page, 0600, reason))
        return Failure(pagePath + " cannot be written", reason);

    if (!ReplaceTemplate(templatePath, page, reason))
        return Failure("template " + templatePath + " cannot be replaced", reason);
    return {true, pagePath, {}};
}
