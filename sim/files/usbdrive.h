#pragma once
// A folder standing for the drive that "ЧПМ Ранта-Е" and "ККМ Ранта-Г"
// show in their "MSD-устройство" mode: the register's sales journal
// JOURNAL.XML (its second line names the register's 8-digit number), its
// product file GOODS.XML as the register writes it (the section in
// "SECTION_") and the index files it builds from it. The emulator reads the
// GOODS.XML a program leaves with Qt's own XML reader.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace kvelto::sim {

struct DriveProduct {
    int number = 0;        // CODE
    QString barcode;       // BARCODE; empty: the element is left out
    bool hasBarcode = true;
    QString price;         // PRICE as written
    QString name;          // NAME
    QString section;       // SECTION_ (or SECTION as read back)
};

struct DriveRec {
    QString code;          // "code"
    std::optional<QString> quantity; // "quantity"; none: left out
};
struct DriveCheck {
    int type = 0;
    std::vector<DriveRec> recs;
};
struct DriveDay {
    int status = 3;
    std::vector<DriveCheck> checks;
};

class UsbDriveFolder {
public:
    UsbDriveFolder(QString folder, int registerNumber);

    const QString &folder() const { return m_folder; }
    QString path(const char *name) const;

    // JOURNAL.XML with these working days, code page 1251, CR LF lines.
    void writeJournal(const std::vector<DriveDay> &days) const;
    // GOODS.XML as the register writes it.
    void writeGoods(const std::vector<DriveProduct> &products) const;
    void writeIndexFiles() const;
    bool hasIndexFiles() const;
    // The products of the GOODS.XML on the drive; none when it is missing or
    // not well-formed.
    std::optional<std::vector<DriveProduct>> readGoods() const;
    QByteArray goodsBytes() const;

private:
    QString m_folder;
    int m_number;
};

} // namespace kvelto::sim
