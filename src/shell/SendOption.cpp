#include "shell/SendOption.h"

#include "ftp/modFTP.h"
#include "settings/Settings.h"
#include "shell/EscapeName.h"
#include "shell/frmTolvane.h"
#include "shell/modTolvane.h"
#include "update/PageStore.h"

#include <QTextStream>

namespace {

void Complain(const QString& text)
{
    QTextStream(stderr) << "Tolvane: " << text << Qt::endl;
}

// Presses the four buttons in turn and gives the exit status the whole job deserves.
int PublishAndJudge(modTolvane& app, frmTolvane& form)
{
    form.Command1_Click(0);
    if (!form.store || !form.store->IsOpen()) {
        Complain("the change-tracking store " + app.paths.StorePath() + " could not be opened");
        return kSendFailed;
    }
    form.Command1_Click(1);
    if (!app.extensions.problems.isEmpty() || app.settings.unreadablePassword)
        return kSendFailed; // Connect has said why it did not connect
    if (!form.ftp || !form.ftp->LoggedIn) {
        const QString why = form.ftp ? form.ftp->LoginFailure : QString();
        Complain("cannot log in to " +
                 EscapeControlCharacters(app.settings.FTPHost.value_or("(no host set)")) +
                 (why.isEmpty() ? QString() : ": " + EscapeControlCharacters(why)));
        return kSendFailed;
    }
    form.Command1_Click(2);
    form.Command1_Click(1);

    const UpdateRunResult& run = form.lastRun;
    for (const QString& file : run.Failed())
        Complain("not uploaded: " + file);
    if (run.page == UpdateRunResult::Page::Failed)
        Complain("the what's-new page was not published");
    if (run.connectionLost)
        Complain("the connection to the server was lost during the run");
    return run.AllConfirmed() ? kSendSucceeded : kSendFailed;
}

} // namespace

void StdoutView::AddLine(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

int RunSendOption(modTolvane& app, frmTolvane& form)
{
    form.Form_Load();
    const int status = PublishAndJudge(app, form);
    // Leave as Exit does: the settings are saved, then the program ends with the status.
    app.exitStatus = status;
    form.Form_Unload();
    return status;
}
