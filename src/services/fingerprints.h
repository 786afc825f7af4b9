#pragma once
// What the device of a base holds, as far as the program last read or wrote
// it: per product number a fingerprint of the record the device holds (the
// kind's image after its write rules), and when it was taken. "Записать
// изменения" sends only the products whose record differs from it.
//
// File "Base/Base<N>.fpr" beside the mirror, ASCII, replaced whole:
//   KveltoFingerprints 1
//   Device=<kind>;<device number>;<register number>;<port>;<port's path, %-encoded>;<address, %-encoded>
//   <product number>=<16 hex digits>;<seconds since 1970, UTC>
// Product lines in rising order; a product without a line has none.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

namespace kvelto {

class BaseSession;
class TDevice;
class WorkFolder;

// What a device is reached as; fingerprints taken on one identity say
// nothing about another.
struct DeviceIdentity {
    int kind = 0;
    int deviceNum = 0;
    int kkmNum = 0;
    int comNum = 0;
    QString portPath; // where the port number leads ("Ports" of "Kvelto.ini")
    QString address;
    bool operator==(const DeviceIdentity &) const = default;
};
DeviceIdentity identityOf(const TDevice &dev);

// The fingerprint of the current record of `dev` (Tovar, or Label for the
// label scales) as its kind's driver writes it; never 0. A record the kind
// refuses gets a value no stored fingerprint has.
uint64_t recordFingerprint(const TDevice &dev);
// Whether writing some products leaves every other product of the device as
// it was (false for the kinds that replace their base whole, the terminal
// and the bases the CE companion serves).
bool writesProductByProduct(const TDevice &dev, bool ceServed);

class ProductFingerprints {
public:
    static constexpr int MaxNumber = 25000;
    static QString pathFor(const WorkFolder &work, int base);

    enum class Load { Missing, Loaded, Unreadable };
    // Unreadable also when the content is no fingerprint file; `error` says why.
    Load load(const QString &path, QString *error = nullptr);
    bool parse(QByteArrayView data, QString *error = nullptr);
    QByteArray serialize() const;
    bool save(const QString &path, QString *error = nullptr) const;

    const DeviceIdentity &identity() const { return m_identity; }
    // Forgets every product and takes `identity`.
    void reset(const DeviceIdentity &identity);

    bool has(int number) const { return value(number) != 0; }
    uint64_t value(int number) const;
    // Seconds since 1970 (UTC) when the product's fingerprint was taken.
    int64_t takenAt(int number) const;
    void set(int number, uint64_t value, int64_t takenAt);
    void erase(int number) { set(number, 0, 0); }
    int count() const;

private:
    struct Entry {
        uint64_t value = 0;
        int64_t taken = 0;
    };
    DeviceIdentity m_identity;
    std::vector<Entry> m_entries = std::vector<Entry>(size_t(MaxNumber + 1));
};

// Keeps the fingerprints of one operation on the active base: loaded at its
// start (started afresh when missing, unreadable or of another identity),
// products recorded as they complete, saved at its end.
class FingerprintRecorder {
public:
    FingerprintRecorder(BaseSession &session, TDevice &dev);

    ProductFingerprints &fingerprints() { return m_fp; }
    // Before products are sent: their fingerprints go from the file at once,
    // so that a run cut short (a crash, a power cut) leaves none of them
    // claiming an old record.
    void beforeWriting(const std::vector<int> &numbers);
    // A product whose record the device was found or made to hold.
    void record(int number, uint64_t value);
    // A product handed to the device object: on the device once the block
    // buffer no longer holds it (`dirtyBlock` after the call, -1: none).
    void handed(int number, uint64_t value, int dirtyBlock);
    // After a successful call of the device object: the products whose
    // block has left the buffer are recorded.
    void settle(int dirtyBlock);
    // A product whose write failed, and every product still in the buffer:
    // what the device holds of them is no longer known.
    void failed(int number);
    // Writes the file (when anything changed); false with a message through
    // the session's sink when it could not be written, the old file then
    // removed (it may claim what the device no longer holds). Fingerprint files of
    // other bases naming the same device go: their device changed under them.
    bool save();

private:
    struct Pending {
        int number;
        uint64_t value;
        int block;
    };
    BaseSession &m_session;
    int m_base;
    ProductFingerprints m_fp;
    std::vector<Pending> m_pending;
    int64_t m_now;
    bool m_changed = false;
};

// The active base's fingerprints removed: its device was changed in a way
// that records none (a base replaced whole, the CE companion's queue).
void forgetFingerprints(const BaseSession &session);

// What "Записать изменения" is about to do on the active base's range.
struct ChangedWritePlan {
    enum class Mode { Changed, NoFingerprints, OtherDevice, Unreadable, WholeBase };
    Mode mode = Mode::NoFingerprints;
    int total = 0;        // products of the range
    int toSend = 0;       // products that will be sent
    QDateTime oldest;     // the earliest fingerprint of the range the plan relies on
    QString unreadable;   // why the file could not be read
    bool full() const { return mode != Mode::Changed; }
    // The operator's text: how many products, since when, or why all of them.
    QString text() const;
};

// The plan of "Записать изменения" on the active base's range; with
// `numbers` the product numbers to send (every number of the range for a
// full write).
ChangedWritePlan planChangedWrite(BaseSession &session, bool ceServed, std::vector<int> *numbers = nullptr);

} // namespace kvelto
