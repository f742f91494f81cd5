#include "sftp/SftpTrace.h"

Q_LOGGING_CATEGORY(lcSftp, "tolvane.sftp", QtInfoMsg)
