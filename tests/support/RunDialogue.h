// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scripted server's side of an update run that publishes below RemoteRoot /www as ann/pw:
// the pieces a test joins into the dialogue it expects, sessions lost and taken up included.
#include "FakeFtpServer.h"

#include <QString>
#include <vector>

inline std::vector<fake::Step>& operator+=(std::vector<fake::Step>& script,
                                           const std::vector<fake::Step>& more)
{
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

// A session as the run makes it: the login, the change of directory (refused, as servers
// refuse "CD"), RemoteRoot's MKD while no upload has been confirmed, then TYPE I.
// With confirmed pacing the run sends no CD.
inline std::vector<fake::Step> SessionStart(bool directories, bool confirmed = false)
{
    using namespace fake;
    std::vector<Step> s = {Reply("220 Fake server ready"), Expect("USER ann"),
                           Reply("331 Password required"), Expect("PASS pw"),
                           Reply("230 Logged in")};
    if (!confirmed)
        s += {Expect("CD /www"), Reply("500 Unknown command.")};
    if (directories)
        s += {Expect("MKD /www"), Reply("257 \"/www\" created")};
    s += {Expect("TYPE I"), Reply("200 Switching to Binary mode.")};
    return s;
}

// The next control connection, and the session on it; the directories are not made again
// once an upload has been confirmed.
inline std::vector<fake::Step> NewSession(bool directories = false, bool confirmed = false)
{
    std::vector<fake::Step> s = {fake::AcceptControl()};
    return s += SessionStart(directories, confirmed);
}

inline std::vector<fake::Step> Stored(const QString& name)
{
    using namespace fake;
    return {ExpectPort(),
            Reply("200 PORT command successful"),
            Expect("STOR /www/" + name.toUtf8()),
            ConnectData(),
            Reply("150 Ok to send data"),
            ReceiveData(),
            Reply("226 Transfer complete")};
}

// The server takes what fits in its buffers, then neither reads nor replies again; the client
// gives the session up after the stall time-out.
inline std::vector<fake::Step> Stalled(const QString& name)
{
    using namespace fake;
    return {ExpectPort(),
            Reply("200 PORT command successful"),
            Expect("STOR /www/" + name.toUtf8()),
            ConnectData(),
            Reply("150 Ok to send data"),
            StopReadingData(),
            AwaitClientClose()};
}

// The server answers the STOR by ending the session.
inline std::vector<fake::Step> ClosedWith421(const QString& name)
{
    using namespace fake;
    return {ExpectPort(), Reply("200 PORT command successful"),
            Expect("STOR /www/" + name.toUtf8()), Reply("421 Timeout, closing control connection."),
            AwaitClientClose()};
}
