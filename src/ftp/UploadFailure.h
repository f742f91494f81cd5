// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "base/Outcome.h"
#include "ftp/TransferRecord.h"

// Why an upload the server did not confirm failed, in the server's words where it gave any:
// a server that runs out of room stops reading, the data connection ends, and the reason the
// client saw first ("the connection closed") says less than the final reply that follows
// ("451 Failure writing to local file."). The kind tells a missing directory (550, 553), any
// other refusal, and a session that ended (closed, or given up after a stall). sessionOpen:
// the control connection is still there.
Failure UploadFailure(const TransferRecord& record, bool sessionOpen);
