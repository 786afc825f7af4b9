/*
 * Forwards each call of a `TServer` automation object to the `AutomationServer` it was built on,
 * and returns that server's result unchanged. Arguments pass through as they arrive, with two
 * exceptions: prices come in as raw `qlonglong` and are wrapped with `Currency::fromRaw`, and the
 * twelve `ExtInfo` strings of `AddTovarLm` are gathered into one list. The only logic of its own
 * is in `Release`, which hands the object to its release callback at most once.
 */
#include "automation/tserver.h"

namespace kvelto {

// The server is taken by reference but kept as a pointer, so the `AutomationServer` must outlive
// every `TServer` built on it. The callback is moved in and kept until `Release` empties it.
TServer::TServer(AutomationServer &server, std::function<void(TServer *)> release, QObject *parent)
    : QObject(parent), m_server(&server), m_release(std::move(release))
{
}

int TServer::GetBaseError() { return m_server->GetBaseError(); }
int TServer::SetRange(int Par1, int Par2) { return m_server->SetRange(Par1, Par2); }
int TServer::WriteBase() { return m_server->WriteBase(); }
int TServer::WriteChanged() { return m_server->WriteChanged(); }
int TServer::GetChangedCount() { return m_server->GetChangedCount(); }
int TServer::ReadBase() { return m_server->ReadBase(); }
int TServer::ReadUchet() { return m_server->ReadUchet(); }
int TServer::ClearUchet() { return m_server->ClearUchet(); }
int TServer::AddTovar(const QString &Name, qlonglong Price, int Section, const QString &Sh_Code)
{
    // Price arrives in the same raw ten-thousandths that `getPrice` returns, so a price of 12.50
    // comes in as 125000 and is rewrapped without any scaling.
    return m_server->AddTovar(Name, Currency::fromRaw(Price), Section, Sh_Code);
}
int TServer::GetNext() { return m_server->GetNext(); }
int TServer::SetTop(int Par) { return m_server->SetTop(Par); }
int TServer::GetNextTovar() { return m_server->GetNextTovar(); }
int TServer::SavePos() { return m_server->SavePos(); }
int TServer::ClearTable() { return m_server->ClearTable(); }
int TServer::SelectBase(int BaseNo) { return m_server->SelectBase(BaseNo); }
int TServer::ReadBlockKL() { return m_server->ReadBlockKL(); }
int TServer::ReadKL(int SlotNumber) { return m_server->ReadKL(SlotNumber); }
int TServer::GetNextBlockKL() { return m_server->GetNextBlockKL(); }
int TServer::SetTopBlockKL() { return m_server->SetTopBlockKL(); }
int TServer::GetNextTovarKL() { return m_server->GetNextTovarKL(); }
int TServer::SetTopTovarKL() { return m_server->SetTopTovarKL(); }
void TServer::Visible(int Par) { m_server->Visible(Par); }
int TServer::SetPrVes(int Num, int PrVes) { return m_server->SetPrVes(Num, PrVes); }
int TServer::SetTovGr(int Num, int TovGr) { return m_server->SetTovGr(Num, TovGr); }
int TServer::BlockKeyboardKKM(int Par) { return m_server->BlockKeyboardKKM(Par); }
int TServer::ClearBlockKL() { return m_server->ClearBlockKL(); }
QString TServer::GetBaseErrorMsg() { return m_server->GetBaseErrorMsg(); }
int TServer::ReadFreeSumm() { return m_server->ReadFreeSumm(); }
int TServer::GetPercentDone() { return m_server->GetPercentDone(); }
void TServer::StopProcess() { m_server->StopProcess(); }
int TServer::ClearFreeSumm() { return m_server->ClearFreeSumm(); }
int TServer::GetFreeSumm(int Section) { return m_server->GetFreeSumm(Section); }
int TServer::AddTovarA(const QString &Name, qlonglong Price, int Section, const QString &Sh_Code, int TG, int Vesi,
                       int TovType)
{
    // The price is rewrapped from raw exactly as in `AddTovar`; `TG`, `Vesi` and `TovType` pass
    // through untouched in this order.
    return m_server->AddTovarA(Name, Currency::fromRaw(Price), Section, Sh_Code, TG, Vesi, TovType);
}
int TServer::DisableGrid() { return m_server->DisableGrid(); }
int TServer::EnableGrid() { return m_server->EnableGrid(); }
int TServer::GetMaxRange() { return m_server->GetMaxRange(); }
int TServer::AddTovarLm(const QString &Code, const QString &Name1, const QString &Name2, qlonglong Price,
                        const QString &WorkingLife, double MassOfCont, int GroupCode, int TovarType,
                        const QString &ExtInfo1, const QString &ExtInfo2, const QString &ExtInfo3,
                        const QString &ExtInfo4, const QString &ExtInfo5, const QString &ExtInfo6,
                        const QString &ExtInfo7, const QString &ExtInfo8, const QString &ExtInfo9,
                        const QString &ExtInfo10, const QString &ExtInfo11, const QString &ExtInfo12)
{
    // The twelve `ExtInfo` strings are packed in order, `ExtInfo1` first, which matches the
    // getters in the header: `getExtInfo1` reads index 0 and `getExtInfo12` reads index 11.
    return m_server->AddTovarLm(Code, Name1, Name2, Currency::fromRaw(Price), WorkingLife, MassOfCont, GroupCode,
                                TovarType,
                                {ExtInfo1, ExtInfo2, ExtInfo3, ExtInfo4, ExtInfo5, ExtInfo6, ExtInfo7, ExtInfo8,
                                 ExtInfo9, ExtInfo10, ExtInfo11, ExtInfo12});
}
int TServer::WrKeybParamLm() { return m_server->WrKeybParamLm(); }
int TServer::RdKeybParamLm() { return m_server->RdKeybParamLm(); }
int TServer::AddKeybParamLm(int KeyNum, int TovNum) { return m_server->AddKeybParamLm(KeyNum, TovNum); }
int TServer::ClearKeybParamLm() { return m_server->ClearKeybParamLm(); }
int TServer::GetBaseParam(int BaseNo) { return m_server->GetBaseParam(BaseNo); }
int TServer::GetCEError() { return m_server->GetCEError(); }
QString TServer::GetCEErrorMsg() { return m_server->GetCEErrorMsg(); }
int TServer::SetBaseParam(int BaseNo, int Enabled, int DevType, const QString &DevCaption, int DevNum, int KkmNum,
                          int PortNum, int BaudRate)
{
    return m_server->SetBaseParam(BaseNo, Enabled, DevType, DevCaption, DevNum, KkmNum, PortNum, BaudRate);
}
int TServer::ReadLastBarcode() { return m_server->ReadLastBarcode(); }
int TServer::WriteTovar() { return m_server->WriteTovar(); }
int TServer::ReadTovar() { return m_server->ReadTovar(); }

void TServer::Release()
{
    // `std::exchange` empties `m_release` before the callback runs. A second `Release`, or one
    // reached again from inside the callback, therefore finds it empty and does nothing. Nothing
    // in this method touches a member after the call.
    if (auto release = std::exchange(m_release, nullptr))
        release(this);
}

} // namespace kvelto
