#pragma once
// The base of every device emulator: a receiver with its own rate and data
// format, multidrop selection by the ninth bit, answers with a delay, and
// fault switches any emulator can be told to use.
//
// A multidrop device (ninth bit on) ignores the line until the characters
// with the ninth bit set (mark) spell its address: one or two address bytes,
// sent one after the other. While selected it takes the characters with the
// ninth bit clear (space) as frame bytes; any mark character starts a new
// selection and so deselects it until the address is complete and matches.
// A device without a ninth bit takes every character as a frame byte; its
// address travels inside the frames and is the emulator's business.
//
// A character at another rate, with a ninth bit the device does not expect or
// without one it expects, is a framing error: the device counts it and hands
// it on to onFramingError() only.
//
// Answers come in two kinds: an echo (an acknowledgement byte or the echoed
// address) and a reply (the answer to a command). Fault switches change the
// answers that follow; each switch holds for a number of answers of the kind
// it concerns (FaultSwitches::Always: until cleared):
//   silence          nothing is sent (echoes and replies);
//   lateReply(ms)    the reply comes ms later than it would;
//   shortReply(n)    the last n bytes of the reply are missing;
//   wrongEcho        the last byte of the echo is one higher;
//   badChecksum      the last byte of the reply is inverted;
//   busy(n)          the next n requests are answered with the emulator's
//                    busy indication (the emulator decides what that is,
//                    through takeBusy());
//   trailingGarbage  bytes appended to the reply.

#include "exchange/simline.h"

#include <QString>
#include <vector>

namespace kvelto {

struct LineFormat {
    int baud = 9600;
    bool ninthBit = true; // multidrop: 9 data bits, selection by the ninth bit
};

class FaultSwitches {
public:
    static constexpr int Always = -1;

    FaultSwitches &silence(int times = Always);
    FaultSwitches &lateReply(int ms, int times = 1);
    FaultSwitches &shortReply(int droppedBytes, int times = 1);
    FaultSwitches &wrongEcho(int times = 1);
    FaultSwitches &badChecksum(int times = 1);
    FaultSwitches &busy(int times);
    FaultSwitches &trailingGarbage(std::vector<uint8_t> bytes, int times = 1);
    void clear() { *this = FaultSwitches(); }

    // Whether the switch holds for this answer (request, for busy), counting
    // it down.
    bool takeSilence() { return take(m_silence); }
    bool takeLateReply(int &ms);
    bool takeShortReply(int &droppedBytes);
    bool takeWrongEcho() { return take(m_wrongEcho); }
    bool takeBadChecksum() { return take(m_badChecksum); }
    bool takeBusy() { return take(m_busy); }
    bool takeTrailingGarbage(std::vector<uint8_t> &bytes);

private:
    static bool take(int &times);

    int m_silence = 0;
    int m_late = 0;
    int m_lateMs = 0;
    int m_short = 0;
    int m_shortBytes = 0;
    int m_wrongEcho = 0;
    int m_badChecksum = 0;
    int m_busy = 0;
    int m_garbage = 0;
    std::vector<uint8_t> m_garbageBytes;
};

class DeviceModel : public SimDevice {
public:
    // `kind` names the emulator ("echo"); `address` holds the address bytes
    // (one or two, the first sent first).
    DeviceModel(QString kind, std::vector<uint8_t> address, LineFormat format);

    const QString &kind() const { return m_kind; }
    const std::vector<uint8_t> &address() const { return m_address; }
    // The address as hexadecimal digits, first byte first: "12", "000C".
    QString addressText() const;
    // "<kind>:<address>", as listings show the device.
    QString deviceName() const override;
    const LineFormat &format() const { return m_format; }
    bool isMultidrop() const { return m_format.ninthBit; }
    bool isSelected() const { return m_selected; }
    int framingErrors() const { return m_framingErrors; }

    FaultSwitches &faults() { return m_faults; }
    // Time from the end of a request to the first answer character. 500 µs
    // unless set.
    void setAnswerDelayUs(int64_t us) { m_answerDelayUs = us; }

    // The folder the device keeps its state in; empty: state in memory only.
    void setStateFolder(const QString &folder) { m_stateFolder = folder; }
    const QString &stateFolder() const { return m_stateFolder; }
    // Reads the state kept in the state folder; false when it is unreadable.
    virtual bool loadState() { return true; }

    bool receive(const WireSymbol &s, SimTransmitter &out) final;

protected:
    // A multidrop device has been selected by its address.
    virtual void onAddressed() {}
    // A selected multidrop device has been deselected.
    virtual void onDeselected() {}
    // A frame byte: a space character while selected, or any character of a
    // device without a ninth bit.
    virtual void onByte(uint8_t byte) = 0;
    virtual void onFramingError() {}

    // Answers; valid only inside the handlers above.
    void echo(std::vector<uint8_t> bytes);
    void reply(std::vector<uint8_t> bytes);
    // Whether this request gets the busy indication (busy fault).
    bool takeBusy() { return m_faults.takeBusy(); }
    // Leaves the selected state (a multidrop device answering busy does).
    void deselect() { m_selected = false; }
    // End time of the character being handled, microseconds.
    int64_t nowUs() const { return m_now; }
    // Moves the receiver and the answers that follow to another rate (a
    // device switching its rate on command).
    void setBaud(int baud) { m_format.baud = baud; }

private:
    enum class AnswerKind { Echo, Reply };
    void answer(AnswerKind kind, std::vector<uint8_t> bytes);
    bool understands(const WireSymbol &s) const;
    void markByte(uint8_t byte);

    QString m_kind;
    QString m_name; // "<kind>:<address>"
    std::vector<uint8_t> m_address;
    LineFormat m_format;
    FaultSwitches m_faults;
    QString m_stateFolder;
    int64_t m_answerDelayUs = 500;
    bool m_selected = false;
    std::vector<uint8_t> m_markRun; // address characters of a selection in progress
    int m_framingErrors = 0;
    int64_t m_now = 0;
    SimTransmitter *m_out = nullptr;
};

} // namespace kvelto
