#pragma once
// File operations on an FTP server (RFC 959) over libcurl: fetch, store and
// delete one file. Every call connects, logs in, changes to "/", performs
// its operation on the path (relative to "/"), and logs out.
//
// The user name and password go to libcurl as they are, never inside a URL,
// so any character works in them; neither ever appears in a message. A
// failure is told by the step that failed, with the server's last reply
// code (0 when it did not answer) or -1 for a fault found before
// connecting or in the local file.

#include <QString>

namespace kvelto::files {

struct FtpTarget {
    QString user;
    QString password;
    QString host;      // name or address; an IPv6 address may be in brackets
    int port = 21;     // -1: the port given was not a number
    QString path;      // "base/goods.dbf": relative to the root folder
};

struct FtpResult {
    bool ok = false;
    int code = 0;      // the server's last reply code, 0 none, -1 before connecting
    QString message;   // empty on success
};

// "host" or "host:port" (an IPv6 address in brackets when a port follows)
// into the target's host and port; 21 when no port is given, -1 when the
// port is not a number in 1..65535.
void setFtpAddress(FtpTarget &target, const QString &address);

// The first fault of the target in the order the messages are checked (user
// name, password, host, port, path); empty when there is none.
QString ftpTargetFault(const FtpTarget &target);

class TFtpHelper {
public:
    // The remote file into `localFile`, which is replaced only by a complete
    // copy. Files larger than `maxBytes` are refused.
    static FtpResult download(const FtpTarget &target, const QString &localFile, int timeoutMs,
                              qint64 maxBytes = 256ll * 1024 * 1024);
    static FtpResult upload(const QString &localFile, const FtpTarget &target, int timeoutMs);
    static FtpResult remove(const FtpTarget &target, int timeoutMs);
};

} // namespace kvelto::files
