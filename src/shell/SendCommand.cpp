/*
 * Publishes by pressing the form's own buttons and judging each step from the state the form is
 * left in: the open store, then the connect button's caption, then lastRun. A failed store or
 * login skips the remaining presses, yet Form_Unload still follows.
 */
#include "shell/SendCommand.h"

#include "ftp/modFTP.h"
#include "settings/Settings.h"
#include "shell/frmTolvane.h"
#include "shell/modTolvane.h"
#include "update/PageStore.h"

#include <QTextStream>
#include <cstdio>
#include <unistd.h>

namespace {

void Complain(const QString& text)
{
    QTextStream(stderr) << "Tolvane: " << text << Qt::endl;
}

int Outcome(modTolvane& app, frmTolvane& form)
{
    form.Command1_Click(0);
    if (!form.store || !form.store->IsOpen()) {
        Complain("the change-tracking store " + form.store->StorePath() + " could not be opened");
        return kSendFailed;
    }
    form.Command1_Click(1);
    // One button both connects and disconnects, and its caption tells which comes next. The text
    // must match the form's exactly, ampersand included, or a good login counts as failed.
    if (form.Command1[1]->text() != "&Disconnect") {
        if (app.settings.unreadablePassword)
            return kSendFailed; // Connect has said why, and tried no login
        QString why = form.ftp ? form.ftp->LastErrorText.trimmed() : QString();
        Complain("cannot log in to " + app.settings.FTPHost.value_or("(no host set)") +
                 (why.isEmpty() ? QString() : ": " + why));
        return kSendFailed;
    }
    form.Command1_Click(2);
    form.Command1_Click(1);

    const UpdateRunResult& run = form.lastRun;
    for (const QString& file : run.failed)
        Complain("not uploaded: " + file);
    if (run.pageFailed)
        Complain("the what's-new page was not published");
    if (run.connectionLost)
        Complain("the connection to the server was lost during the run");
    return run.AllConfirmed() ? kSendSucceeded : kSendFailed;
}

} // namespace

int RunSend(modTolvane& app, frmTolvane& form)
{
    form.Form_Load();
    const int status = Outcome(app, form);
    // Leave as Exit does: the settings are saved, then the program ends with the status.
    app.endProgram = [status] {
        // _exit() skips the stdio flush of a normal exit, so buffered output would be lost without
        // these calls.
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    };
    form.Form_Unload();
    return status; // reached only when a test has replaced the ending
}
