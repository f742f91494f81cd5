#include "run/UploadSessions.h"

#include "base/EventWait.h"
#include "base/RemoteServer.h"

#include <algorithm>

namespace {

// Longer than a session's own stall time-out (60 s), which settles a stalled upload first.
constexpr int kSettleWaitMs = 65 * 1000;

} // namespace

UploadSessions::UploadSessions(std::vector<RemoteServer*> sessions) : sessions_(std::move(sessions))
{
}

RemoteServer* UploadSessions::FreeSession() const
{
    for (RemoteServer* session : sessions_) {
        if (!session->IsConnected())
            continue;
        const bool busy = std::any_of(underWay_.begin(), underWay_.end(),
                                      [&](const UploadUnderWay& u) { return u.session == session; });
        if (!busy)
            return session;
    }
    return nullptr;
}

RemoteServer* UploadSessions::FirstConnected() const
{
    for (RemoteServer* session : sessions_)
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
    const auto settled = [this] {
        return std::find_if(underWay_.begin(), underWay_.end(),
                            [](const UploadUnderWay& u) { return u.session->UploadSettled(); });
    };
    WaitUntil([&] { return settled() != underWay_.end(); }, kSettleWaitMs);
    auto found = settled();
    if (found == underWay_.end())
        found = underWay_.begin();
    UploadUnderWay upload = std::move(*found);
    underWay_.erase(found);
    return upload;
}

qint64 UploadSessions::BytesUnderWay() const
{
    qint64 total = 0;
    for (const UploadUnderWay& u : underWay_)
        total += std::clamp<qint64>(u.session->UploadedBytes(), 0, u.file.sizeBytes);
    return total;
}

QString UploadSessions::OldestRemotePath() const
{
    return underWay_.empty() ? QString() : underWay_.front().remotePath;
}
