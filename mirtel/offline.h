#pragma once
// The automation objects of the terminal module: Offline ("ZtMiniPos.Offline"),
// one property per exchange value and one method per terminal operation of
// the one link the module holds, and ModuleInfo ("ZtMiniPos.ModuleInfo"),
// which only describes the module. Both are called late-bound by member
// name; every operation method returns 1 on success and 0 on failure as its
// value (and in its first argument, when one is given).

#include "exchange/outsideobject.h"

#include <cstdint>

namespace mirtel {

class TMiniPos;

// The identity the objects are registered under.
namespace identity {
inline constexpr const char *TypeLibrary = "ZtMiniPos";
inline constexpr const char *TypeLibraryHelp = "Mirtel Library";
inline constexpr const char *LibId = "{1B8D4C73-A6E2-4F05-9C4B-E3D2F17A8B20}";
inline constexpr const char *OfflineIid = "{3C7E91F4-B0A5-4D28-9E16-D84F2A6C0B57}";
inline constexpr const char *OfflineEventsIid = "{4F9B2E61-8C03-4D57-A1E2-6B7C90D4F385}";
inline constexpr const char *OfflineClsid = "{C27F5D08-1E94-4B6A-B3D1-7A8E2F0C5B96}";
inline constexpr const char *ModuleInfoIid = "{9D3E7A12-5B48-4C1F-8E6A-2F0B1C7D9E44}";
inline constexpr const char *ModuleInfoClsid = "{E5A06B39-2D71-4E8C-87F3-5C19A4B0D6E2}";
inline constexpr const char *OfflineProgId = "ZtMiniPos.Offline";
inline constexpr const char *ModuleInfoProgId = "ZtMiniPos.ModuleInfo";
} // namespace identity

// The client's progress procedure: an always-0 owner value, the number of
// blocks and the blocks done.
using ClientProgress = void (*)(int32_t owner, int32_t total, int32_t done);

// Dispatch identifier of an Offline member; 0 when it has none.
int offlineDispId(const QString &member);

class Offline : public kvelto::OutsideObject {
public:
    explicit Offline(TMiniPos &link);
    ~Offline() override;

    bool call(const QString &member, QVariantList &args, QVariant &result) override;
    bool property(const QString &name, QVariant &value) override;
    bool setProperty(const QString &name, const QVariant &value) override;

    // Progress of the link's transfer, for the client's procedure.
    void reportProgress(int32_t owner, int32_t total, int32_t done) const;

private:
    TMiniPos &m_link;
    ClientProgress m_progress = nullptr;
};

class ModuleInfo : public kvelto::OutsideObject {
public:
    ModuleInfo();
    ~ModuleInfo() override;
    bool call(const QString &member, QVariantList &args, QVariant &result) override;
    bool property(const QString &name, QVariant &value) override;
    bool setProperty(const QString &, const QVariant &) override { return false; }

    static QString moduleText();

private:
    QString m_description;
};

} // namespace mirtel
