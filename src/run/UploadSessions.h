#pragma once
#include "run/RunPlan.h"

#include <QString>
#include <vector>

class RemoteServer;

// One file handed to a session, from its STOR until the run has taken its outcome.
struct UploadUnderWay {
    RemoteServer* session = nullptr;
    PlannedFile file;
    QString remotePath;
    bool retried = false; // sent once more after its directory was made again
};

// The logged-in sessions a run uploads on, each with at most one upload under way. The run
// hands the next file to whichever session is free and takes the outcomes in the order the
// servers give them; all of it on the one thread, in the event loop, so the store is written
// in the order the confirmations arrive.
class UploadSessions {
public:
    explicit UploadSessions(std::vector<RemoteServer*> sessions);

    // A connected session with no upload under way; null when there is none.
    RemoteServer* FreeSession() const;
    // The first session still connected (the what's-new page goes there); null for none.
    RemoteServer* FirstConnected() const;
    bool AnyConnected() const;
    const std::vector<RemoteServer*>& All() const { return sessions_; }

    void Started(UploadUnderWay upload) { underWay_.push_back(std::move(upload)); }
    bool Busy() const { return !underWay_.empty(); }
    // Waits, running the event loop, until one of the uploads under way has its outcome,
    // and hands it back, taken out of the set; the oldest first when several have. Each
    // session bounds its own wait by the stall time-out; should none settle meanwhile, the
    // oldest is waited for in its own bounded way.
    UploadUnderWay TakeSettled();

    // What the servers have taken of the uploads under way, each at most its file's size.
    qint64 BytesUnderWay() const;
    // The remote path of the oldest upload under way; empty for none.
    QString OldestRemotePath() const;

private:
    std::vector<RemoteServer*> sessions_;
    std::vector<UploadUnderWay> underWay_; // in the order they began
};
