// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/UpdateRunSteps.h"

// Every entry still pending goes on the page, this run's and those of earlier runs whose
// page was never confirmed; without any, a page an earlier run built but could not upload.
UpdateRunResult::Page UpdateRun::PublishDuePage(const QString& wwwDir)
{
    const Outcome<ChangeStore::PendingEntries> pending = store_.Pending();
    if (!pending) {
        Log("Cannot read the pending what's new entries from the store " + store_.StorePath() +
            ": " + pending.Reason());
        if (lists_.ChangedFiles.isEmpty())
            return UpdateRunResult::Page::NotDue;
        return PublishPage(wwwDir, lists_.ChangedFiles, std::nullopt);
    }
    if (!pending->entries.isEmpty() || !unkeptEntries_.isEmpty())
        return PublishPage(wwwDir, pending->entries + unkeptEntries_, pending->lastSeq);
    if (PageLeftUnpublished())
        return PublishLeftOverPage(wwwDir);
    return UpdateRunResult::Page::NotDue;
}

UpdateRunResult::Page UpdateRun::PublishPage(const QString& wwwDir, const QStringList& entries,
                                             std::optional<qint64> lastSeq)
{
    // Anyone may write in a shared TEMP and take the fixed name whatsnew.html there first,
    // so the page is made in a directory of this run's own (mode 0700, a name nobody can
    // foresee), removed with everything in it when the page is up.
    QTemporaryDir pageDir(site_.tempDir + "/tolvane-XXXXXX");
    if (!pageDir.isValid()) {
        LogFailure("What's new page not made: no directory of its own can be made in " +
                   site_.tempDir + ": " + pageDir.errorString());
        return UpdateRunResult::Page::Failed;
    }
    const Outcome<QString> page =
        BuildWhatsNew(entries, site_.settings.localwhatsnew.value_or(QString()), pageDir.path());
    if (!page) {
        LogFailure(page.Reason());
        return UpdateRunResult::Page::Failed;
    }
    // The template now holds the block, and the next run may find nothing changed: until
    // the server has the page, the store says it is still to be published.
    if (lastSeq) {
        if (const Outcome<> kept = store_.EntriesBuilt(*lastSeq); !kept)
            Log("Cannot record in the store " + store_.StorePath() +
                " that the what's new page holds its entries: " + kept.Reason());
    } else {
        RememberPageUnpublished(true);
    }
    return UploadPage(wwwDir, *page, false);
}

// The feed goes up after its page, made in a private directory of its own like the page,
// and stays due until the server confirms it.
UpdateRunResult::Page UpdateRun::PublishDueFeed(const QString& wwwDir)
{
    if (!feed_.Due(result_.page == UpdateRunResult::Page::Failed))
        return UpdateRunResult::Page::NotDue;
    QTemporaryDir feedDir(site_.tempDir + "/tolvane-XXXXXX");
    if (!feedDir.isValid()) {
        Log("Feed not made: no directory of its own can be made in " + site_.tempDir + ": " +
            feedDir.errorString());
        return UpdateRunResult::Page::Failed;
    }
    const Outcome<QString> made = feed_.Write(feedDir.path());
    if (!made) {
        Log(made.Reason());
        return UpdateRunResult::Page::Failed;
    }
    const QString remotePath = feed_.RemotePath(wwwDir);
    Log("Copy file: " + *made + " ==>> " + remotePath);
    if (!FitsInOneCommandLine(remotePath)) {
        Log("Skipped, the name holds a line break or NUL: " + remotePath);
        return UpdateRunResult::Page::Failed;
    }
    TakeUpSessionForPage();
    Outcome<OpenedFile> source = OpenLocalFile(*made, false);
    if (!source) {
        UploadFailed(remotePath,
                     "The local file cannot be read: " + *made + ": " + source.Reason());
        return UpdateRunResult::Page::Failed;
    }
    const bool confirmed = bool(Upload(remotePath, *made, std::move(source->file)));
    feed_.Published(confirmed);
    return confirmed ? UpdateRunResult::Page::Published : UpdateRunResult::Page::Failed;
}

// A page an earlier run made but could not upload: the template already holds its block.
UpdateRunResult::Page UpdateRun::PublishLeftOverPage(const QString& wwwDir)
{
    const QString templatePath = site_.settings.localwhatsnew.value_or(QString());
    Log("What's new page not yet published by an earlier run: " + templatePath);
    return UploadPage(wwwDir, templatePath, true);
}

// The page made in the run's own directory is opened as it is; the template may be a link
// the user made.
UpdateRunResult::Page UpdateRun::UploadPage(const QString& wwwDir, const QString& localPage,
                                            bool followLink)
{
    QString whatsNew = site_.settings.WhatsNew.value_or(QString());
    if (!whatsNew.endsWith('/'))
        window_.RunUsesForm(&Settings::WhatsNew, whatsNew += '/');
    const QString remotePath = wwwDir + whatsNew + "whatsnew.html";
    Log("Copy file: " + localPage + " ==>> " + remotePath);
    if (!FitsInOneCommandLine(remotePath)) {
        LogFailure("Skipped, the name holds a line break or NUL: " + remotePath);
        return UpdateRunResult::Page::Failed;
    }
    TakeUpSessionForPage();
    Outcome<OpenedFile> source = OpenLocalFile(localPage, followLink);
    if (!source) {
        UploadFailed(remotePath,
                     "The local file cannot be read: " + localPage + ": " + source.Reason());
        return UpdateRunResult::Page::Failed;
    }
    if (!Upload(remotePath, localPage, std::move(source->file)))
        return UpdateRunResult::Page::Failed;
    if (const Outcome<> done = store_.PagePublished(); !done)
        Log("Cannot record in the store " + store_.StorePath() +
            " that the what's new page is published: " + done.Reason());
    return UpdateRunResult::Page::Published;
}

// The page needs a session too: one lost after the last file is taken up again. Without
// one its upload fails as it always has, and it stays to be published.
void UpdateRun::TakeUpSessionForPage()
{
    if (!reconnection_.Enabled() || server_.IsConnected() || window_.IsCancelRequested())
        return;
    TakeUpConnection(nullptr);
    if (!server_.IsConnected() && !window_.IsCancelRequested())
        result_.connectionLost = true;
}

bool UpdateRun::PageLeftUnpublished()
{
    const Outcome<bool> unpublished = store_.PageUnpublished();
    if (!unpublished)
        Log("Cannot read from the store " + store_.StorePath() +
            " whether the what's new page is published: " + unpublished.Reason());
    return unpublished && *unpublished;
}

void UpdateRun::RememberPageUnpublished(bool unpublished)
{
    if (const Outcome<> kept = store_.SetPageUnpublished(unpublished); !kept)
        Log("Cannot record in the store " + store_.StorePath() +
            " whether the what's new page is published: " + kept.Reason());
}
