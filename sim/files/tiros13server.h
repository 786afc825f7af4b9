#pragma once
// The "ККТ Тирос-13" register for the tests: a real FTP server on loopback
// (tiros13_ftpserver.py, run by /usr/bin/python3 with Debian's pyftpdlib)
// serving a folder that stands for the register's storage, with its product
// table base/goods.dbf and the index files beside it.
//
// The table is written and read here by a dBASE III codec of the emulator's
// own, after the register's layout: BARCODE C13, CODE N10, NAME C72,
// PRICE N20.5, SECTION_ N4, ALCOTYPE C4, VOLUME N20.5, ALCO N20.5, texts in
// code page 866.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kvelto::sim {

// One record, each field as its text (blanks around it removed).
struct TirosGoods {
    QString barcode, code, name, price, section, alcoType, volume, alco;
    bool deleted = false;

    bool operator==(const TirosGoods &) const = default;
};

class Tiros13Server {
public:
    Tiros13Server(QString folder, QString user, QString password);
    ~Tiros13Server();
    Tiros13Server(const Tiros13Server &) = delete;
    Tiros13Server &operator=(const Tiros13Server &) = delete;

    // Why the server cannot run on this machine; empty when it can.
    static QString unavailableReason();

    // Starts the server on a free port and waits until it listens.
    // `inject`: "COMMAND=CODE" or "COMMAND=silent" for the whole run.
    bool start(const QStringList &inject = {});
    void stop();
    int port() const { return m_port; }
    // "127.0.0.1:<port>", as a device's IP address.
    QString address() const;

    // Failures from the next command on: COMMAND answered with `reply` (a
    // code, or "silent" for no answer); GREETING for the greeting;
    // DELE-MISSING for deleting a file that is not there (521).
    void inject(const QString &command, const QString &reply);
    void clearInjections();
    // The commands received so far, one a line (PASS masked).
    QStringList commands() const;
    void clearCommands();

    QString storage() const { return m_folder + QStringLiteral("/root"); }
    QString path(const QString &name) const { return storage() + QStringLiteral("/base/") + name; }

    void writeGoods(const std::vector<TirosGoods> &records) const;
    void writeGoodsBytes(const QByteArray &bytes) const;
    // The table on the register; none when it is missing or not a table of
    // the register's layout.
    std::optional<std::vector<TirosGoods>> readGoods() const;
    bool hasGoods() const;
    void writeIndexFiles() const;
    bool hasIndexFile(const QString &name) const;

private:
    QString m_folder, m_user, m_password;
    QProcess m_process;
    int m_port = 0;
};

} // namespace kvelto::sim
