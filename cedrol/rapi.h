#pragma once
// The handheld's remote API as Cedrol binds it: the functions resolved by
// name from the loaded library. Strings are UTF-16; records are byte arrays
// read and built with explicit little-endian helpers.
//
//   find data (CeFindAllFiles, one entry per file, 528 bytes):
//     0 attributes (32-bit), 4 size (low 32 bits), 8 name (260 UTF-16 units)
//   memory status (CeGlobalMemoryStatus, 32 bytes): eight 32-bit values,
//     the first the record's length, offset 12 the available physical memory
//   initialisation record (CeRapiInitEx, 12 bytes): offset 0 its size (12),
//     4 and 8 filled by the remote API

#include <cstdint>

namespace cedrol::rapi {

inline constexpr int FindDataSize = 528;
inline constexpr int FindNameOffset = 8;
inline constexpr int MaxPath = 260;
inline constexpr int MemoryStatusSize = 32;
inline constexpr uint32_t FindFlags = 0xA1;   // attributes, low size, name
inline constexpr uint32_t AttrDirectory = 0x10;
inline constexpr uint32_t AttrTemporary = 0x100;
inline constexpr uint32_t AttrNormal = 0x80;
inline constexpr uint32_t GenericRead = 0x80000000u;
inline constexpr uint32_t GenericWrite = 0x40000000u;
inline constexpr uint32_t CreateAlways = 2;
inline constexpr uint32_t OpenExisting = 3;
inline constexpr intptr_t InvalidHandle = -1;

using InitExFn = int32_t (*)(uint8_t *init);
using InitFn = int32_t (*)();
using UninitFn = int32_t (*)();
using GetErrorFn = int32_t (*)();
using FreeBufferFn = int32_t (*)(void *);
using FindAllFilesFn = int32_t (*)(const char16_t *path, uint32_t flags, uint32_t *count, uint8_t **data);
using GetLastErrorFn = uint32_t (*)();
using CreateFileFn = intptr_t (*)(const char16_t *name, uint32_t access, uint32_t share, void *security,
                                  uint32_t creation, uint32_t flags, void *templ);
using ReadFileFn = int32_t (*)(intptr_t file, void *buffer, uint32_t size, uint32_t *read, void *overlapped);
using WriteFileFn = int32_t (*)(intptr_t file, const void *buffer, uint32_t size, uint32_t *written, void *overlapped);
using CloseHandleFn = int32_t (*)(intptr_t handle);
using GetFileSizeFn = uint32_t (*)(intptr_t file, uint32_t *high);
using CopyFileFn = int32_t (*)(const char16_t *from, const char16_t *to, int32_t failIfExists);
using DeleteFileFn = int32_t (*)(const char16_t *name);
using CreateDirectoryFn = int32_t (*)(const char16_t *name, void *security);
using CreateProcessFn = int32_t (*)(const char16_t *application, const char16_t *commandLine, void *, void *,
                                    int32_t inherit, uint32_t flags, void *, void *, void *, void *processInfo);
using ShCreateShortcutFn = int32_t (*)(const char16_t *shortcut, const char16_t *target);
using GlobalMemoryStatusFn = void (*)(uint8_t *status);
using GetSpecialFolderPathFn = int32_t (*)(int32_t folder, uint32_t length, char16_t *buffer);

} // namespace cedrol::rapi
