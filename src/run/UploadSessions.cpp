// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UploadSessions.h"

#include "base/EventWait.h"
#include "base/SessionPort.h"

#include <algorithm>

namespace {

// Longer than a session's own stall time-out (60 s), which settles a stalled upload first.
constexpr int kSettleWaitMs = 65 * 1000;

} // namespace

UploadSessions::UploadSessions(std::vector<SessionPort*> sessions) : sessions_(std::move(sessions))
{}

int UploadSessions::UnderWayOn(const SessionPort* session) const
{
    return int(std::count_if(underWay_.begin(), underWay_.end(),
                             [&](const UploadUnderWay& u) { return u.session == session; }));
}

SessionPort* UploadSessions::FreeSession() const
{
    for (SessionPort* session : sessions_) {
        if (!session->IsConnected())
            continue;
        const int busy = UnderWayOn(session);
        if (busy == 0)
            return session;
        // An upload with its outcome is taken first, so its record is still there to take.
        if (busy == 1 && session->CanBeginAnother()) {
            const auto mine =
                std::find_if(underWay_.begin(), underWay_.end(),
                             [&](const UploadUnderWay& u) { return u.session == session; });
            if (!session->UploadSettled(mine->id))
                return session;
        }
    }
    return nullptr;
}

std::vector<UploadUnderWay>::iterator UploadSessions::FirstSettled()
{
    // A session whose connection has ended will give no outcome any more: its uploads are
    // settled (failed) at once, so that their files can go on another session.
    return std::find_if(underWay_.begin(), underWay_.end(), [](const UploadUnderWay& u) {
        return !u.session->IsConnected() || u.session->UploadSettled(u.id);
    });
}

bool UploadSessions::WaitForProgress(bool moreFiles)
{
    // Bounded also by every session gone: a run without a connection waits for nothing.
    WaitUntil(
        [&] {
            return FirstSettled() != underWay_.end() || (moreFiles && FreeSession()) ||
                   !AnyConnected();
        },
        kSettleWaitMs);
    return FirstSettled() != underWay_.end();
}

bool UploadSessions::TakeSettledIfAny(UploadUnderWay& upload)
{
    const auto found = FirstSettled();
    if (found == underWay_.end())
        return false;
    upload = std::move(*found);
    underWay_.erase(found);
    return true;
}

SessionPort* UploadSessions::FirstConnected() const
{
    for (SessionPort* session : sessions_)
        if (session->IsConnected())
            return session;
    return nullptr;
}

bool UploadSessions::AnyConnected() const
{
    return FirstConnected() != nullptr;
}

UploadUnderWay UploadSessions::TakeSettled()
{
    WaitUntil([&] { return FirstSettled() != underWay_.end(); }, kSettleWaitMs);
    auto found = FirstSettled();
    if (found == underWay_.end())
        found = underWay_.begin();
    UploadUnderWay upload = std::move(*found);
    underWay_.erase(found);
    return upload;
}

qint64 UploadSessions::BytesUnderWay() const
{
    qint64 total = 0;
    for (const UploadUnderWay& u : underWay_) {
        // One that another upload of its session overtook has sent all its data.
        const qint64 taken = u.session->UploadedBytes(u.id).value_or(u.file.sizeBytes);
        total += std::clamp<qint64>(taken, 0, u.file.sizeBytes);
    }
    return total;
}

QString UploadSessions::OldestRemotePath() const
{
    return underWay_.empty() ? QString() : underWay_.front().remotePath;
}
