#pragma once
// The handheld behind the fake CE companion library, as a folder: what the
// companion would hold on the handheld and bring to the PC.
//
//   <handheld>/devices.bin          its device list: 88-byte device records
//   <handheld>/<type>_<number>/From*.dat
//                                   data files waiting for that device
//   <handheld>/To<type>_<number>.dat
//                                   products carried to the handheld: the
//                                   152-byte product records, in order
//
// A data file is a 32-byte information record followed by its records, each
// a 32-bit little-endian record type and a 256-byte data record.
//
// The fake library reads its folder from KVELTO_FAKE_CE_HANDHELD (no
// handheld when unset) and its injected failures from KVELTO_FAKE_CE_FAIL:
// "Function=code[,Function=code...]" makes Function fail with that code.
// Kept header-only and free of program headers: the fake library and the
// tests both build their bytes from it.

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvelto::sim::handheld {

inline constexpr size_t DeviceSize = 88;
inline constexpr size_t ProductSize = 152;
inline constexpr size_t InfoSize = 32;
inline constexpr size_t DataSize = 256;

inline void le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline std::vector<uint8_t> readFile(const std::filesystem::path &path, bool *ok = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = bool(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool writeFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// One record of a data file.
struct DataRecord {
    uint32_t type = 1;  // 1 product, 2 accounting, 3 tape block, 4 and 5 tape line
    std::array<uint8_t, DataSize> bytes{};

    DataRecord &u32(size_t offset, uint32_t v) { le32(bytes.data() + offset, v); return *this; }
    DataRecord &u8(size_t offset, uint8_t v) { bytes[offset] = v; return *this; }
    DataRecord &i64(size_t offset, int64_t v)
    {
        le32(bytes.data() + offset, uint32_t(uint64_t(v)));
        le32(bytes.data() + offset + 4, uint32_t(uint64_t(v) >> 32));
        return *this;
    }
    // Raw bytes (code page 1251 text) into a field, the rest left as it is.
    DataRecord &text(size_t offset, const std::string &raw)
    {
        std::memcpy(bytes.data() + offset, raw.data(), raw.size());
        return *this;
    }
};

// A data file: information record (base flag, product count) and records.
inline std::vector<uint8_t> dataFile(uint32_t holdsBase, uint32_t productCount, const std::vector<DataRecord> &records)
{
    std::vector<uint8_t> out(InfoSize, 0);
    le32(out.data(), holdsBase);
    le32(out.data() + 16, productCount);
    for (const DataRecord &r : records) {
        uint8_t type[4];
        le32(type, r.type);
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

inline std::filesystem::path deviceFolder(const std::filesystem::path &handheld, int type, int number)
{
    return handheld / (std::to_string(type) + "_" + std::to_string(number));
}

inline std::filesystem::path productsFile(const std::filesystem::path &handheld, int type, int number)
{
    return handheld / ("To" + std::to_string(type) + "_" + std::to_string(number) + ".dat");
}

inline std::filesystem::path devicesFile(const std::filesystem::path &handheld) { return handheld / "devices.bin"; }

// A device record as the companion stores it.
inline std::array<uint8_t, DeviceSize> deviceRecord(int type, int number, int baud, const std::array<int, 6> &flags,
                                                    const std::string &rawName)
{
    std::array<uint8_t, DeviceSize> r{};
    le32(r.data(), uint32_t(type));
    le32(r.data() + 4, uint32_t(number));
    le32(r.data() + 8, uint32_t(baud));
    for (size_t i = 0; i < 6; ++i)
        le32(r.data() + 44 + 4 * i, uint32_t(flags[i]));
    std::memcpy(r.data() + 68, rawName.data(), std::min<size_t>(rawName.size(), 20));
    return r;
}

inline bool writeDevices(const std::filesystem::path &handheld, const std::vector<std::array<uint8_t, DeviceSize>> &list)
{
    std::vector<uint8_t> bytes;
    for (const auto &r : list)
        bytes.insert(bytes.end(), r.begin(), r.end());
    return writeFile(devicesFile(handheld), bytes);
}

inline std::vector<std::array<uint8_t, DeviceSize>> readDevices(const std::filesystem::path &handheld)
{
    const std::vector<uint8_t> bytes = readFile(devicesFile(handheld));
    std::vector<std::array<uint8_t, DeviceSize>> list(bytes.size() / DeviceSize);
    for (size_t i = 0; i < list.size(); ++i)
        std::memcpy(list[i].data(), bytes.data() + i * DeviceSize, DeviceSize);
    return list;
}

} // namespace kvelto::sim::handheld
