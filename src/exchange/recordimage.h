#pragma once
// What a kind's driver tells about the product records it writes, beside
// its KindDriver cells: the bytes the device holds once a record is written,
// and whether writing some products leaves the others as they were. The
// program compares these to send only what changed.

#include <QByteArray>
#include <iterator>
#include <optional>

namespace kvelto {

class TDevice;

class RecordImageSource {
public:
    virtual ~RecordImageSource() = default;
    // The bytes of the product the device holds once writeTovar has written
    // the current record (Tovar, or Label for the label scales): the kind's
    // image after its write rules, without slot or address. Empty when the
    // kind refuses the record as it is; none when the kind describes no
    // image (the record as a whole then stands for it).
    virtual std::optional<QByteArray> recordImage(const TDevice &) const { return std::nullopt; }
    // Whether writing a product can change products not written (a base
    // begun anew, a file replaced whole): such a kind is always written whole.
    virtual bool rewritesWholeBase() const { return false; }
};

// A record image as recordImage() gives it.
template <typename Bytes>
QByteArray imageBytes(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(std::data(bytes)), qsizetype(std::size(bytes)));
}

} // namespace kvelto
