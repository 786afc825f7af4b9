/*
 * Declares a `QObject` whose `Q_PROPERTY` list maps almost every property straight onto a field of
 * the `TransferValues` record reached through `v()`. The base-status and range properties instead
 * ask `AutomationServer` directly. Properties without a `WRITE` accessor can only be read by a
 * client. A client sets input fields through the writable properties, calls a slot that acts on
 * the same record, then reads results back through properties. Because every getter and setter
 * goes through the server's single `values` member, a value set through one object is what another
 * object reads.
 */
#pragma once
// One automation object on the session bus: "/Pelk/Server/<n>" with the
// interface "Pelk.IServer". It holds nothing of its own; every member goes
// to the server state all objects share. Methods give their result as the
// return value; currency values travel as int64 ten-thousandths.

#include "automation/automationserver.h"

#include <QObject>
#include <QString>

namespace kvelto {

// `Q_CLASSINFO` fixes the D-Bus interface name independently of the C++ class name. `Q_PROPERTY`
// entries give each field's name as a client sees it, which is why names like `Sh_Code` or
// `bsPort` are kept exactly as written.
class TServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Pelk.IServer")
    Q_PROPERTY(int Number READ getNumber WRITE setNumber)
    Q_PROPERTY(QString Name READ getName WRITE setName)
    Q_PROPERTY(QString Name2 READ getName2)
    Q_PROPERTY(qlonglong Price READ getPrice WRITE setPrice)
    Q_PROPERTY(int Section READ getSection WRITE setSection)
    Q_PROPERTY(QString Sh_Code READ getSh_Code WRITE setSh_Code)
    Q_PROPERTY(double Uchet READ getUchet WRITE setUchet)
    Q_PROPERTY(int TovGr READ getTovGr WRITE setTovGr)
    Q_PROPERTY(int PrVes READ getPrVes WRITE setPrVes)
    Q_PROPERTY(int TovarType READ getTovarType WRITE setTovarType)
    Q_PROPERTY(QString WorkingLife READ getWorkingLife WRITE setWorkingLife)
    Q_PROPERTY(double MassOfCont READ getMassOfCont)
    Q_PROPERTY(int GroupCode READ getGroupCode)
    Q_PROPERTY(QString ExtInfo1 READ getExtInfo1)
    Q_PROPERTY(QString ExtInfo2 READ getExtInfo2)
    Q_PROPERTY(QString ExtInfo3 READ getExtInfo3)
    Q_PROPERTY(QString ExtInfo4 READ getExtInfo4)
    Q_PROPERTY(QString ExtInfo5 READ getExtInfo5)
    Q_PROPERTY(QString ExtInfo6 READ getExtInfo6)
    Q_PROPERTY(QString ExtInfo7 READ getExtInfo7)
    Q_PROPERTY(QString ExtInfo8 READ getExtInfo8)
    Q_PROPERTY(QString ExtInfo9 READ getExtInfo9)
    Q_PROPERTY(QString ExtInfo10 READ getExtInfo10)
    Q_PROPERTY(QString ExtInfo11 READ getExtInfo11)
    Q_PROPERTY(QString ExtInfo12 READ getExtInfo12)
    Q_PROPERTY(QString AlcCode READ getAlcCode WRITE setAlcCode)
    Q_PROPERTY(qlonglong Volume READ getVolume WRITE setVolume)
    Q_PROPERTY(qlonglong AlcVolume READ getAlcVolume WRITE setAlcVolume)
    Q_PROPERTY(int TovCode READ getTovCode WRITE setTovCode)
    Q_PROPERTY(int KLNumber READ getKLNumber)
    Q_PROPERTY(QString KLDate READ getKLDate)
    Q_PROPERTY(double KLKolvo READ getKLKolvo)
    Q_PROPERTY(int PrRet READ getPrRet)
    Q_PROPERTY(qlonglong SaleSumm READ getSaleSumm)
    Q_PROPERTY(qlonglong RetSumm READ getRetSumm)
    Q_PROPERTY(int Credit READ getCredit)
    Q_PROPERTY(int AddSumTag READ getAddSumTag)
    Q_PROPERTY(int SubSumTag READ getSubSumTag)
    Q_PROPERTY(int TaraTag READ getTaraTag)
    Q_PROPERTY(int AnnTag READ getAnnTag)
    Q_PROPERTY(double Nalog READ getNalog)
    Q_PROPERTY(double Discount READ getDiscount)
    Q_PROPERTY(int CashierNo READ getCashierNo)
    Q_PROPERTY(int CheckNumber READ getCheckNumber)
    Q_PROPERTY(QString SaleDate READ getSaleDate)
    Q_PROPERTY(QString SaleTime READ getSaleTime)
    Q_PROPERTY(int bsDeviceType READ getbsDeviceType)
    Q_PROPERTY(int bsDeviceNum READ getbsDeviceNum)
    Q_PROPERTY(int bsKkmNum READ getbsKkmNum)
    Q_PROPERTY(int bsPort READ getbsPort)
    Q_PROPERTY(QString bsCaption READ getbsCaption)
    Q_PROPERTY(int bsEnabled READ getbsEnabled)
    Q_PROPERTY(int bsMaxSize READ getbsMaxSize)
    Q_PROPERTY(QString bsIPAddress READ getbsIPAddress WRITE setbsIPAddress)
    Q_PROPERTY(QString CEDateTime READ getCEDateTime WRITE setCEDateTime)
    Q_PROPERTY(int CEDelFileAfterRead READ getCEDelFileAfterRead WRITE setCEDelFileAfterRead)
    Q_PROPERTY(int BaseStatus READ getBaseStatus)
    Q_PROPERTY(int SlotKLCount READ getSlotKLCount)
    Q_PROPERTY(int BeginBase READ getBeginBase)
    Q_PROPERTY(int EndBase READ getEndBase)
    Q_PROPERTY(int ActiveBaseNo READ getActiveBaseNo)

public:
    // `release` is called once, by Release or when the client leaves.
    TServer(AutomationServer &server, std::function<void(TServer *)> release, QObject *parent = nullptr);

    // `Number` is a plain read/write field of the shared record and holds no state in this object.
    int getNumber() const { return v().Number; }
    void setNumber(int value) { v().Number = value; }
    QString getName() const { return v().Name; }
    void setName(const QString &value) { v().Name = value; }
    QString getName2() const { return v().Name2; }
    // Currency fields are exposed as their raw `int64` value, and the setter rewraps with
    // `fromRaw`. A value written through `setPrice` therefore reads back identically; for example,
    // 125000 stays 125000.
    qlonglong getPrice() const { return v().Price.raw(); }
    void setPrice(qlonglong value) { v().Price = Currency::fromRaw(value); }
    int getSection() const { return v().Section; }
    void setSection(int value) { v().Section = value; }
    QString getSh_Code() const { return v().Sh_Code; }
    void setSh_Code(const QString &value) { v().Sh_Code = value; }
    // `Uchet` is a `double` and crosses the bus unconverted, unlike the currency-typed fields.
    double getUchet() const { return v().Uchet; }
    void setUchet(double value) { v().Uchet = value; }
    int getTovGr() const { return v().TovGr; }
    void setTovGr(int value) { v().TovGr = value; }
    int getPrVes() const { return v().PrVes; }
    void setPrVes(int value) { v().PrVes = value; }
    int getTovarType() const { return v().TovarType; }
    void setTovarType(int value) { v().TovarType = value; }
    QString getWorkingLife() const { return v().WorkingLife; }
    void setWorkingLife(const QString &value) { v().WorkingLife = value; }
    // `MassOfCont` and `GroupCode` have getters only, so a client can read them but has no
    // property to write them.
    double getMassOfCont() const { return v().MassOfCont; }
    int getGroupCode() const { return v().GroupCode; }
    // The twelve `ExtInfo` properties map one to one onto array indices 0 to 11, so `ExtInfo1` is
    // `ExtInfo[0]`. All of them are read-only.
    QString getExtInfo1() const { return v().ExtInfo[0]; }
    QString getExtInfo2() const { return v().ExtInfo[1]; }
    QString getExtInfo3() const { return v().ExtInfo[2]; }
    QString getExtInfo4() const { return v().ExtInfo[3]; }
    QString getExtInfo5() const { return v().ExtInfo[4]; }
    QString getExtInfo6() const { return v().ExtInfo[5]; }
    QString getExtInfo7() const { return v().ExtInfo[6]; }
    QString getExtInfo8() const { return v().ExtInfo[7]; }
    QString getExtInfo9() const { return v().ExtInfo[8]; }
    QString getExtInfo10() const { return v().ExtInfo[9]; }
    QString getExtInfo11() const { return v().ExtInfo[10]; }
    QString getExtInfo12() const { return v().ExtInfo[11]; }
    QString getAlcCode() const { return v().AlcCode; }
    void setAlcCode(const QString &value) { v().AlcCode = value; }
    // `Volume` and `AlcVolume` are held as `Currency`, so their properties use the same raw
    // integer scale as `Price`.
    qlonglong getVolume() const { return v().Volume.raw(); }
    void setVolume(qlonglong value) { v().Volume = Currency::fromRaw(value); }
    qlonglong getAlcVolume() const { return v().AlcVolume.raw(); }
    void setAlcVolume(qlonglong value) { v().AlcVolume = Currency::fromRaw(value); }
    int getTovCode() const { return v().TovCode; }
    void setTovCode(int value) { v().TovCode = value; }
    // From here through `getbsMaxSize`, every field has a getter only. These are values a client
    // reads after a slot has filled them.
    int getKLNumber() const { return v().KLNumber; }
    QString getKLDate() const { return v().KLDate; }
    double getKLKolvo() const { return v().KLKolvo; }
    int getPrRet() const { return v().PrRet; }
    qlonglong getSaleSumm() const { return v().SaleSumm.raw(); }
    qlonglong getRetSumm() const { return v().RetSumm.raw(); }
    int getCredit() const { return v().Credit; }
    int getAddSumTag() const { return v().AddSumTag; }
    int getSubSumTag() const { return v().SubSumTag; }
    int getTaraTag() const { return v().TaraTag; }
    int getAnnTag() const { return v().AnnTag; }
    double getNalog() const { return v().Nalog; }
    double getDiscount() const { return v().Discount; }
    int getCashierNo() const { return v().CashierNo; }
    int getCheckNumber() const { return v().CheckNumber; }
    QString getSaleDate() const { return v().SaleDate; }
    QString getSaleTime() const { return v().SaleTime; }
    int getbsDeviceType() const { return v().bsDeviceType; }
    int getbsDeviceNum() const { return v().bsDeviceNum; }
    int getbsKkmNum() const { return v().bsKkmNum; }
    int getbsPort() const { return v().bsPort; }
    QString getbsCaption() const { return v().bsCaption; }
    int getbsEnabled() const { return v().bsEnabled; }
    int getbsMaxSize() const { return v().bsMaxSize; }
    // `bsIPAddress` and the `CE` fields below are among the few writable fields after `TovCode`.
    QString getbsIPAddress() const { return v().bsIPAddress; }
    void setbsIPAddress(const QString &value) { v().bsIPAddress = value; }
    QString getCEDateTime() const { return v().CEDateTime; }
    void setCEDateTime(const QString &value) { v().CEDateTime = value; }
    int getCEDelFileAfterRead() const { return v().CEDelFileAfterRead; }
    void setCEDelFileAfterRead(int value) { v().CEDelFileAfterRead = value; }
    // These five read the server's own queries rather than the transfer record, and none of them
    // has a setter.
    int getBaseStatus() const { return m_server->BaseStatus(); }
    int getSlotKLCount() const { return m_server->SlotKLCount(); }
    int getBeginBase() const { return m_server->BeginBase(); }
    int getEndBase() const { return m_server->EndBase(); }
    int getActiveBaseNo() const { return m_server->ActiveBaseNo(); }


public slots:
    // Each slot returns the `AutomationServer` result unchanged; the .cpp adds nothing beyond
    // argument conversion.
    int GetBaseError();
    int SetRange(int Par1, int Par2);
    int WriteBase();
    int WriteChanged();
    int GetChangedCount();
    int ReadBase();
    int ReadUchet();
    int ClearUchet();
    // `Price` is the raw `int64` of a `Currency`, the same scale as the `Price` property.
    int AddTovar(const QString &Name, qlonglong Price, int Section, const QString &Sh_Code);
    int GetNext();
    int SetTop(int Par);
    int GetNextTovar();
    int SavePos();
    int ClearTable();
    int SelectBase(int BaseNo);
    int ReadBlockKL();
    int ReadKL(int SlotNumber);
    int GetNextBlockKL();
    int SetTopBlockKL();
    int GetNextTovarKL();
    int SetTopTovarKL();
    // `Visible` and `StopProcess` return nothing, so a client gets no result code from them.
    void Visible(int Par);
    int SetPrVes(int Num, int PrVes);
    int SetTovGr(int Num, int TovGr);
    int BlockKeyboardKKM(int Par);
    int ClearBlockKL();
    QString GetBaseErrorMsg();
    int ReadFreeSumm();
    int GetPercentDone();
    void StopProcess();
    int ClearFreeSumm();
    int GetFreeSumm(int Section);
    int AddTovarA(const QString &Name, qlonglong Price, int Section, const QString &Sh_Code, int TG, int Vesi,
                  int TovType);
    int DisableGrid();
    int EnableGrid();
    int GetMaxRange();
    // The twelve `ExtInfo` strings travel as separate parameters and are joined into one list only
    // when forwarded.
    int AddTovarLm(const QString &Code, const QString &Name1, const QString &Name2, qlonglong Price,
                   const QString &WorkingLife, double MassOfCont, int GroupCode, int TovarType,
                   const QString &ExtInfo1, const QString &ExtInfo2, const QString &ExtInfo3, const QString &ExtInfo4,
                   const QString &ExtInfo5, const QString &ExtInfo6, const QString &ExtInfo7, const QString &ExtInfo8,
                   const QString &ExtInfo9, const QString &ExtInfo10, const QString &ExtInfo11,
                   const QString &ExtInfo12);
    int WrKeybParamLm();
    int RdKeybParamLm();
    int AddKeybParamLm(int KeyNum, int TovNum);
    int ClearKeybParamLm();
    int GetBaseParam(int BaseNo);
    int GetCEError();
    QString GetCEErrorMsg();
    int SetBaseParam(int BaseNo, int Enabled, int DevType, const QString &DevCaption, int DevNum, int KkmNum,
                     int PortNum, int BaudRate);
    int ReadLastBarcode();
    int WriteTovar();
    int ReadTovar();
    // Gives the object up; the path is gone afterwards.
    void Release();

private:
    // `v()` is `const` yet returns a mutable reference, because constness does not reach through
    // the `m_server` pointer. That is how the `const` getters and the setters share one path to
    // the server's record.
    TransferValues &v() const { return m_server->values; }

    // Non-owning pointer, set from a reference in the constructor and never reassigned.
    AutomationServer *m_server;
    // Holds the callback until the first `Release`, after which it is empty.
    std::function<void(TServer *)> m_release;
};

} // namespace kvelto
