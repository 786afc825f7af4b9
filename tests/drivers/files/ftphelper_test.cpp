// The FTP helper's checks made before any connection: the address of the
// device, the target's faults and their messages, and a server that is not
// there. The steps against a real server are in tests/sim/files.

#include "drivers/files/ftphelper.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvelto::files;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

// A loopback port nothing listens on: one the system handed out and that
// was closed again.
int closedPort()
{
    // Binding to port 0 lets the system pick a free loopback port; getsockname reads it back and
    // the socket is closed, so nothing listens there. The function returns 0 if any step fails,
    // and the test refuses 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(FtpAddress, HostAndPortOfTheDeviceAddress)
{
    // Expected host and port for each address: blanks are trimmed, a missing port gives 21, a port
    // of 0, 70000 or a word gives -1, a bare IPv6 address keeps all its colons as host, and
    // brackets separate host from port.
    struct Case { const char *address; const char *host; int port; };
    const Case cases[] = {
        {"192.168.0.7", "192.168.0.7", 21},
        {" kkt-13.shop.lan ", "kkt-13.shop.lan", 21},
        {"10.0.0.5:2121", "10.0.0.5", 2121},
        {"10.0.0.5:ftp", "10.0.0.5", -1},
        {"10.0.0.5:0", "10.0.0.5", -1},
        {"10.0.0.5:70000", "10.0.0.5", -1},
        {"fe80::1", "fe80::1", 21},
        {"[::1]:2121", "::1", 2121},
        {"[::1]", "::1", 21},
        {"", "", 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        FtpTarget t;
        setFtpAddress(t, q(c.address));
        EXPECT_EQ(t.host, q(c.host));
        EXPECT_EQ(t.port, c.port);
    }
}

TEST(FtpTarget, FaultsAreFoundInOrderBeforeConnecting)
{
    // A complete target gives an empty fault text, meaning no fault.
    const FtpTarget good{q("admin"), q("p@ss:w"), q("127.0.0.1"), 21, q("base/goods.dbf")};
    EXPECT_EQ(ftpTargetFault(good), QString());
    struct Case { FtpTarget target; const char *message; };
    // Faults are checked in the order user, password, host, port, file, and only the first is
    // reported, so the empty target reports only the missing user. A host holding '/' or '@'
    // counts as no host, and a file ending in '/' or holding CR LF counts as no file name.
    const Case cases[] = {
        {{{}, {}, {}, -1, {}}, "В пути к файлу не указано имя пользователя ftp-сервера"},
        {{q("admin"), {}, q("h"), 21, q("a")}, "В пути к файлу не указан пароль пользователя ftp-сервера"},
        {{q("admin"), q("x"), {}, -1, {}}, "В пути к файлу не указан адрес ftp-сервера"},
        {{q("admin"), q("x"), q("evil/host@x"), 21, q("a")}, "В пути к файлу не указан адрес ftp-сервера"},
        {{q("admin"), q("x"), q("h"), -1, {}}, "В пути к файлу не верно указан порт ftp-сервера"},
        {{q("admin"), q("x"), q("h"), 21, {}}, "В пути к файлу не указано имя файла на ftp-сервере"},
        {{q("admin"), q("x"), q("h"), 21, q("base/")}, "В пути к файлу не указано имя файла на ftp-сервере"},
        {{q("admin"), q("x"), q("h"), 21, q("a\r\nDELE b")}, "В пути к файлу не указано имя файла на ftp-сервере"},
    };
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("TempDBF.dbf"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ftpTargetFault(c.target), q(c.message));
        // Download, upload and remove each return the fault text with code -1 before connecting,
        // and none of them creates the local file, which is checked after the loop.
        for (const FtpResult &r : {TFtpHelper::download(c.target, local, 200), TFtpHelper::upload(local, c.target, 200),
                                   TFtpHelper::remove(c.target, 200)}) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.code, -1);
            EXPECT_EQ(r.message, q(c.message));
        }
    }
    EXPECT_FALSE(QFile::exists(local));
}

TEST(FtpHelper, NoServerAtTheAddressIsNoConnection)
{
    const int port = closedPort();
    ASSERT_GT(port, 0);
    const FtpTarget t{q("admin"), q("secret"), q("127.0.0.1"), port, q("base/goods.dbf")};
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("TempDBF.dbf"));
    // A refused connection gives code 0, unlike the -1 of a target fault, and leaves no local file
    // behind.
    const FtpResult r = TFtpHelper::download(t, local, 500);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, q("Нет соединения с FTP-сервером.\r\nПроверьте имя сервера и порт."));
    EXPECT_FALSE(QFile::exists(local));

    // Upload of a local file that does not exist fails with its path, and download into a folder
    // that does not exist fails because the temporary file cannot be created.
    EXPECT_EQ(TFtpHelper::upload(dir.filePath(QStringLiteral("none.dbf")), t, 500).message,
              QStringLiteral("Не удается открыть файл ") + dir.filePath(QStringLiteral("none.dbf")));
    EXPECT_EQ(TFtpHelper::download(t, dir.filePath(QStringLiteral("no/such/folder.dbf")), 500).message,
              q("Не удается создать временный файл:\r\n") + dir.filePath(QStringLiteral("no/such/folder.dbf")));
}

} // namespace
