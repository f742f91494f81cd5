// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestAccount.h"

#include "RunTool.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

// Makes and removes system accounts through the system's own tools. Create first clears accounts
// of dead test processes, then adds the user, sets the password and hands over the home; Delete
// undoes it, and created_ tells whether there is anything to undo.
const QString kUseradd = QStringLiteral("/usr/sbin/useradd");
const QString kUserdel = QStringLiteral("/usr/sbin/userdel");
const QString kChpasswd = QStringLiteral("/usr/sbin/chpasswd");

} // namespace

QString RandomText(int length)
{
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString text;
    // sizeof counts the closing zero byte, so 58 - 1 gives indexes 0 to 56 and that byte is not
    // drawn.
    for (int i = 0; i < length; ++i)
        text += QChar(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]);
    return text;
}

QStringList TestAccount::Tools()
{
    return {kUseradd, kUserdel, kChpasswd};
}

void TestAccount::RemoveStale() const
{
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line.left(line.indexOf(':')));
        if (!name.startsWith(prefix_))
            continue;
        // With the prefix "tolvane-sftp-", "tolvane-sftp-4711-2" gives 4711. Text that is no
        // number gives 0, which the next check rejects.
        const pid_t pid = name.mid(prefix_.size()).section('-', 0, 0).toInt();
        // Signal 0 only tests for the process. Errors other than ESRCH, such as a lack of
        // permission, do not prove it dead, so the account stays.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            RunTool(kUserdel, {"-f", name});
    }
}

Outcome<> TestAccount::Create(const QString& home, const QString& comment)
{
    RemoveStale();
    static int serial = 0;
    name_ = prefix_ + QStringLiteral("%1-%2").arg(::getpid()).arg(++serial);
    password_ = RandomText(24);
    // A shell from /etc/shells: Debian's PAM rules for vsftpd refuse users without one.
    const ToolRun added =
        RunTool(kUseradd, {"-M", "-N", "-l", "-d", home, "-s", "/bin/sh", "-c", comment, name_});
    if (!added.ok)
        return Failure{added.Describe("useradd")};
    // Set before the later steps, so that Delete also removes an account whose password or home
    // failed.
    created_ = true;
    const ToolRun set = RunTool(kChpasswd, {}, (name_ + ":" + password_ + "\n").toUtf8());
    if (!set.ok)
        return Failure{set.Describe("chpasswd")};
    // useradd -M leaves the home alone, so its ownership is changed here with the ids looked up.
    const passwd* account = ::getpwnam(name_.toUtf8().constData());
    if (!account ||
        ::chown(QFile::encodeName(home).constData(), account->pw_uid, account->pw_gid) != 0)
        return Failure{"cannot give " + home + " to " + name_};
    return {};
}

void TestAccount::Delete()
{
    if (created_)
        RunTool(kUserdel, {"-f", name_});
    created_ = false;
}
