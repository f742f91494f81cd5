// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one update run, whose steps lie in files of their own: the send loop (RunSendLoop),
// the steps around each file (RunFileSteps), the page and the feed (RunPagePublishing) and
// the clean-up (RunCleanUp); UpdateRun.cpp wires them in order. For the run's files alone.

#include "run/UpdateRun.h"
#include "base/SessionPort.h"
#include "ftp/FtpCommandText.h"
#include "base/ActivityLog.h"
#include "base/LocalFile.h"
#include "base/DateTimeText.h"
#include "base/EventWait.h"
#include "base/RunProgress.h"
#include "run/PageDirectories.h"
#include "run/ChangeStore.h"
#include "run/ContentHashes.h"
#include "run/FileHash.h"
#include "run/IgnoreFile.h"
#include "run/Pacer.h"
#include "run/KeptDeletions.h"
#include "run/PathMapping.h"
#include "run/ResumableUploads.h"
#include "run/ResumeDecision.h"
#include "run/SafeReplace.h"
#include "run/TemporaryUploads.h"
#include "run/Reconnection.h"
#include "run/RunDirectories.h"
#include "run/RemotePlaces.h"
#include "run/SiteFile.h"
#include "run/StoreLock.h"
#include "run/WhatsNew.h"
#include "run/RunFeed.h"
#include "run/TreeScan.h"
#include "run/UploadSessions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <utility>

// A login after a loss waits as long as the Connect command's.
inline constexpr int kLoginTimeoutSeconds = 15;
// The sessions one file may be handed to when each ends under it: a file that brings every
// session down holds up nothing but itself, while a session that dies for reasons of its own
// (a server out of passive ports) costs its file nothing.
inline constexpr int kTriesPerFile = 3;

inline const QString kNotSentConnectionLost = QStringLiteral("not sent, the connection was lost");

// One update run: the steps in order, over the lists its caller holds.
class UpdateRun {
public:
    UpdateRun(RunObserver& window, RunLists lists, const RunSite& site, ActivityLog& log,
              PauseClock& clock, ChangeStore& store, SessionPort& server,
              std::vector<SessionPort*> moreSessions)
        : window_(window), lists_(lists), site_(site), log_(log), store_(store), server_(server),
          fixedPacing_(site.run.pacing == RunSettings::Pacing::Fixed), pacer_(clock, fixedPacing_),
          sessions_(AllSessions(server, fixedPacing_ ? std::vector<SessionPort*>{} : moreSessions)),
          directories_(store, [this](const QString& line) { Log(line); }),
          hashes_(store.Database()), temporaries_(store.Database()), resumables_(store.Database()),
          reconnection_(site.run.reconnect),
          followAllLinks_(site.run.followLinks == RunSettings::FollowLinks::All)
    {}

    UpdateRunResult ScanSendAndPublish(std::optional<PreparedRun> prepared,
                                       const RunOptions& options);

private:
    // Every line of the run, names, paths and the server's replies as they are: the
    // observer's log escapes them.
    void Log(const QString& line) { window_.RunLine(line); }
    // The same for a line that names a file the run could not send, which the window keeps
    // in sight to the end of the run.
    void LogFailure(const QString& line) { window_.RunFailure(line); }

    // Why the run cannot start with this site: no usable DataPad, or an unreadable ignore file.
    std::optional<QString> SiteProblem() const;
    // The run's start, before the scan: stale page directories gone, the observer told.
    void BeginRun();
    // What the run takes from its plan, and the directories and the store's work that come
    // before the first upload.
    void TakePlan(const RunPlan& plan);
    // After the uploads: the page and the feed when every file was offered, the deletions, the
    // checkpoint.
    void EndRun(const RunPlan& plan, bool completed);

    static std::vector<SessionPort*> AllSessions(SessionPort& first,
                                                 const std::vector<SessionPort*>& more);

    SessionPort& Primary();

    bool SendOnSessions(RunPlan& plan);

    void HandOutAndSettle(RunPlan& plan, qsizetype& next);

    void TakeUpDeadSessions(const RunPlan& plan);

    void StartOnSession(const RunPlan& plan, SessionPort& session, PlannedFile file,
                        std::optional<size_t> retryOf, int tries);

    void TakeRetryPlace(std::optional<size_t> retryOf, size_t resultsBefore);

    void SettleOnSession(UploadUnderWay upload);

    bool RetryInDirectoryMadeAgain(UploadUnderWay& upload, const QString& why, FailureKind kind);

    bool SendChangedFiles(RunPlan& plan);

    bool LostUnderway(const PlannedFile& file) const;

    void TakeUpConnection(const RunPlan* plan);

    void ResumeSession(SessionPort& session, const RunPlan* plan);

    void UploadConfirmed();

    bool MayGoOn(const RunPlan& plan, qsizetype next);

    void NoteUnsent(const RunPlan& plan, qsizetype from);

    void Skip(const PlannedFile& file);

    // A file ready to go to the server: opened, its earlier upload no longer claimed.
    struct ReadyFile {
        QString remotePath;
        std::shared_ptr<QFile> opened;
        FileStamp stamp;
        qint64 uploadBeganNs = 0;
    };

    std::optional<ReadyFile> PrepareUpload(const RunPlan& plan, const PlannedFile& file);

    void SendOneFile(const RunPlan& plan, const PlannedFile& file);

    std::optional<QString> RecordConfirmed(const QString& localPath, const QString& remotePath,
                                           const FileStamp& stamp, bool racy);

    void ForgetContent(const QString& localPath);

    void DropThisRunsEntries();

    static bool UnchangedSinceHashed(const PlannedFile& file, const FileContent& before);

    void RecordContent(const PlannedFile& file, const FileContent& before, const QString& timeText);

    Outcome<> Upload(const QString& remotePath, const QString& localPath,
                     std::shared_ptr<QFile> opened);

    Outcome<> UploadAs(SessionPort& server, const QString& target, const QString& remotePath,
                       const QString& localPath, std::shared_ptr<QFile> opened, qint64 offset = -1,
                       bool* notStarted = nullptr);
    bool NoteNewTemporary(UploadUnderWay& upload, const ReadyFile& ready, const PlannedFile& file,
                          std::optional<size_t> retryOf, size_t resultsBefore);
    Outcome<> NoteTemporary(const QString& temporary, const QString& localPath, QFile* opened);

    Outcome<> UploadAndRename(SessionPort& server, const QString& remotePath,
                              const QString& localPath, std::shared_ptr<QFile> opened);

    Outcome<> RenameIntoPlace(SessionPort& server, const QString& temporary,
                              const QString& remotePath,
                              std::optional<Outcome<>> tried = std::nullopt);

    void DeleteTemporary(SessionPort& session, const QString& temporary);

    void ForgetTemporary(const QString& temporary);

    void RemoveLeftOverTemporaries(const RunPlan& plan);

    void DeleteRemovedFiles(const DeletionPlan& plan, bool completed);

    std::optional<QString> SentThisRun(const QString& remotePath);

    bool NothingFailedYet() const;

    void Forget(const QString& localPath);

    Failure UploadFailed(const QString& remotePath, const QString& why);
    Failure UploadFailed(const QString& remotePath, const Failure& failure);

    UpdateRunResult::Page PublishDuePage(const QString& wwwDir);

    UpdateRunResult::Page PublishPage(const QString& wwwDir, const QStringList& entries,
                                      std::optional<qint64> lastSeq);

    UpdateRunResult::Page PublishDueFeed(const QString& wwwDir);

    UpdateRunResult::Page PublishLeftOverPage(const QString& wwwDir);

    UpdateRunResult::Page UploadPage(const QString& wwwDir, const QString& localPage,
                                     bool followLink);

    void TakeUpSessionForPage();

    bool PageLeftUnpublished();

    void RememberPageUnpublished(bool unpublished);

    void BeginFileProgress(const QString& remotePath, qint64 sizeBytes);

    void ShowFileBytes();

    void EndFileProgress(qint64 sizeBytes);

    void Report();

    RunObserver& window_;
    RunLists lists_;
    RunSite site_;     // read only: the run never changes a setting
    ActivityLog& log_; // the scan's lines
    ChangeStore& store_;
    SessionPort& server_;
    const bool fixedPacing_;
    // The fixed pauses of the plain program and the waits before a new login; confirmed
    // pacing relies on each upload's own wait.
    Pacer pacer_;
    UploadSessions sessions_;
    RunDirectories directories_;
    bool replaceSafe_ = false;
    bool compareContent_ = false;
    ContentHashes hashes_;
    TemporaryUploads temporaries_;
    ResumableUploads resumables_;
    RunFeed feed_{site_.settings, site_.run, store_, [this](const QString& line) { Log(line); }};
    // A file whose session ended under it, and where its first outcome stands in the result.
    struct Retry {
        PlannedFile file;
        size_t resultIndex;
    };
    Reconnection reconnection_;
    std::vector<Retry> retries_;
    // Confirmed pacing: files whose session ended under them, sent once more: at once while
    // other sessions are there (retryNow_), else after the rest of the plan.
    struct SessionRetry {
        PlannedFile file;
        size_t resultIndex;
        int tries; // the sessions it was handed to so far
    };
    std::vector<SessionRetry> retryNow_;
    std::vector<SessionRetry> sessionRetries_;
    // Sessions with an upload confirmed since their latest login: only these log in again.
    QSet<const SessionPort*> proven_;
    QString siteRoot_;                    // the plan's resolved site root, for opening a file again
    QString destination_;                 // where this run sends (UploadDestination)
    QString pagePath_;                    // the what's-new page's remote path
    QHash<QString, QString> sentThisRun_; // by FoldedPlace, made when the deletions begin
    bool uploadConfirmed_ = false;        // the server has confirmed an upload of this run
    QString wwwDir_;
    const bool followAllLinks_;
    qint64 entriesBefore_ = 0;  // the last pending entry's number before this run
    QStringList unkeptEntries_; // entries of confirmed uploads the store could not record
    UpdateRunResult result_;
    RunProgress progress_;
    QElapsedTimer sending_;
    qint64 completedBytes_ = 0;
    qint64 fileSize_ = 0;
    int currentUpload_ = 0; // fixed pacing: the session's number of the upload under way
};
