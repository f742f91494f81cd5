#include "shell/Dialogs.h"
#include "shell/ProgramPaths.h"
#include "shell/frmTolvane.h"
#include "shell/modTolvane.h"

#include <QApplication>
#include <clocale>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // Dates and times follow the user's regional settings (LC_TIME).
    std::setlocale(LC_ALL, "");
    QStringList arguments = qapp.arguments();
    arguments.removeFirst();

    QtDialogs dialogs;
    modTolvane app(ProgramPaths::FromEnvironment(), arguments, dialogs);
    frmTolvane window(app);
    dialogs.SetParent(&window);
    window.Form_Load();
    window.show();
    return qapp.exec();
}
