/*
 * Test doubles for the operation tests. NullLine opens on every call, reports each write as fully
 * sent and never has bytes to read. MemoryDriver serves the driver calls from in-memory maps of
 * products and accounting values. Each product call of MemoryDriver goes through enter, which
 * counts it by name, runs the onProduct hook and then fails if failAt lists the product, leaving
 * the mapped code in ExchangeError. When blockSize is positive, writeTovar collects products in
 * pending, and only commit, reached on a block change or from flushBlock, moves them into
 * products.
 */
#pragma once
// Doubles shared by the operation tests: a line that opens and carries
// nothing, and a driver that keeps products and accounting in memory,
// fails where it is told to and can buffer writes in blocks.

#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/exchangeerror.h"

#include <functional>
#include <map>
#include <string>

namespace kvelto::testing {

class NullLine : public SerialLine {
public:
    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool setBaudRate(int) override { return true; }
    bool setParity(Parity) override { return true; }
    int baudRate() const override { return 9600; }
    Parity parity() const override { return Parity::None; }
    int write(std::span<const uint8_t> bytes) override { return int(bytes.size()); }
    int read(std::span<uint8_t>) override { return 0; }
    int queued() override { return 0; }
    void purge() override {}
    bool drain() override { return true; }
    QString name() const override { return QStringLiteral("null"); }

private:
    bool m_open = false;
};

class MemoryDriver : public KindDriver {
public:
    std::map<int, TTovar> products;       // by product number
    std::map<int, double> uchet;
    std::map<int, int> failAt;            // product number -> ExchangeError left (0: false with 0)
    std::map<std::string, int> calls;
    int blockSize = 0;                    // > 0: writes wait in a block until flushed
    std::map<int, TTovar> pending;
    bool flushFails = false;
    bool lineOpenAtFlush = false;
    int shift = 0;
    // Called before every product operation with the product number.
    std::function<void(int productNo)> onProduct;

    // Sums every counter, including flushBlock, shiftState and the other calls that bypass enter.
    int total() const
    {
        int n = 0;
        for (const auto &[name, count] : calls)
            n += count;
        return n;
    }

    bool readTovar(DriverContext &c) override
    {
        if (!enter("readTovar", c))
            return false;
        // An unknown product leaves device.Tovar as it was and still counts as success.
        const auto it = products.find(c.productNo);
        if (it != products.end())
            c.device.Tovar = it->second;
        return true;
    }
    bool writeTovar(DriverContext &c) override
    {
        if (!enter("writeTovar", c))
            return false;
        if (blockSize == 0) {
            products[c.productNo] = c.device.Tovar;
            return true;
        }
        // Slots are grouped by blockSize: with 4, slots 0..3 form block 0 and slot 5 is in block
        // 1. Moving to another block first commits the pending one, and if that commit fails, the
        // new product is not buffered.
        const int block = c.slot / blockSize;
        if (c.device.DirtyBlock != -1 && c.device.DirtyBlock != block && !commit(c))
            return false;
        pending[c.productNo] = c.device.Tovar;
        // DirtyBlock -1 means nothing is pending. It is set here and reset only by a successful
        // commit.
        c.device.DirtyBlock = block;
        return true;
    }
    bool flushBlock(DriverContext &c) override
    {
        // Not routed through enter, so failAt and onProduct do not affect flushes. The line state
        // is noted for tests that check whether the port was still open at the flush.
        ++calls["flushBlock"];
        lineOpenAtFlush = c.line != nullptr && c.line->isOpen();
        return commit(c);
    }
    bool readUchet(DriverContext &c) override
    {
        if (!enter("readUchet", c))
            return false;
        // operator[] yields 0 for a product never set and adds it to the map.
        c.device.Uchet = uchet[c.productNo];
        return true;
    }
    bool clearUchet(DriverContext &c) override
    {
        if (!enter("clearUchet", c))
            return false;
        uchet[c.productNo] = 0;
        return true;
    }
    int shiftState(DriverContext &) override
    {
        ++calls["shiftState"];
        return shift;
    }
    bool readVersion(DriverContext &) override
    {
        ++calls["readVersion"];
        return true;
    }
    bool identify(DriverContext &, int) override
    {
        ++calls["identify"];
        return true;
    }
    bool setClock(DriverContext &, const QTime &, const QDate &) override
    {
        ++calls["setClock"];
        return true;
    }

private:
    // Counts the call before checking failAt, so failed calls show up in calls too. onProduct runs
    // first, so a hook can change failAt for the product being handled.
    bool enter(const char *entry, DriverContext &c)
    {
        ++calls[entry];
        if (onProduct)
            onProduct(c.productNo);
        const auto it = failAt.find(c.productNo);
        if (it == failAt.end())
            return true;
        ExchangeError = it->second;
        return false;
    }
    bool commit(DriverContext &c)
    {
        // Fails with ExchangeError 2 when told to, or when the device Kind is 0 and no open line
        // is present. In that case pending is kept and DirtyBlock is left as it was.
        if (flushFails || (c.device.Kind == 0 && (c.line == nullptr || !c.line->isOpen()))) {
            ExchangeError = 2;
            return false;
        }
        for (const auto &[n, t] : pending)
            products[n] = t;
        pending.clear();
        c.device.DirtyBlock = -1;
        return true;
    }
};

} // namespace kvelto::testing
