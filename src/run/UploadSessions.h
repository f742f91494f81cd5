// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/LocalFile.h"
#include "run/FileHash.h"
#include "run/RunPlan.h"

#include <QString>
#include <optional>
#include <vector>

class SessionPort;

// One file handed to a session, from its STOR until the run has taken its outcome.
struct UploadUnderWay {
    SessionPort* session = nullptr;
    int id = 0; // the session's number of the upload
    PlannedFile file;
    QString remotePath;
    QString temporary; // Replace=safe: the name it goes to, renamed over remotePath after
    std::optional<FileContent> before; // Compare=content: its bytes hashed before the upload
    FileStamp stamp;                   // the file as opened for this upload
    qint64 uploadBeganNs = 0;          // the moment before it was opened, on the file clock
    bool retried = false;              // sent once more after its directory was made again
    std::optional<size_t> retryOf;     // a try after a lost session: its first outcome's place
    int tries = 1;                     // the sessions it has been handed to, this one included
};

// The logged-in sessions a run uploads on, each with at most one upload under way. The run
// hands the next file to whichever session is free and takes the outcomes in the order the
// servers give them; all of it on the one thread, in the event loop, so the store is written
// in the order the confirmations arrive.
class UploadSessions {
public:
    explicit UploadSessions(std::vector<SessionPort*> sessions);

    // A connected session that can take a file: none under way, or one whose data is all
    // sent and that the session lets the next one overtake; null when there is none.
    SessionPort* FreeSession() const;
    // The first session still connected (the what's-new page goes there); null for none.
    SessionPort* FirstConnected() const;
    bool AnyConnected() const;
    const std::vector<SessionPort*>& All() const { return sessions_; }

    void Started(UploadUnderWay upload) { underWay_.push_back(std::move(upload)); }
    bool Busy() const { return !underWay_.empty(); }
    // The session has an upload whose outcome the run has not taken yet.
    bool Carries(const SessionPort* session) const { return UnderWayOn(session) > 0; }
    // Waits, running the event loop, until one of the uploads under way has its outcome,
    // and hands it back, taken out of the set; the oldest first when several have. Each
    // session bounds its own wait by the stall time-out; should none settle meanwhile, the
    // oldest is waited for in its own bounded way.
    UploadUnderWay TakeSettled();
    // Waits, running the event loop, until an upload under way has its outcome or, with
    // moreFiles, a session can take a file; bounded like TakeSettled. True when one settled.
    bool WaitForProgress(bool moreFiles);
    // An upload under way that has its outcome, taken out of the set; false for none.
    bool TakeSettledIfAny(UploadUnderWay& upload);

    // What the servers have taken of the uploads under way, each at most its file's size.
    qint64 BytesUnderWay() const;
    // The remote path of the oldest upload under way; empty for none.
    QString OldestRemotePath() const;

private:
    int UnderWayOn(const SessionPort* session) const;
    std::vector<UploadUnderWay>::iterator FirstSettled();

    std::vector<SessionPort*> sessions_;
    std::vector<UploadUnderWay> underWay_; // in the order they began
};
