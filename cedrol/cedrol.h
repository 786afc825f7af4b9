#pragma once
// Cedrol: file actions between the computer and a CE handheld through the
// handheld's remote API, a library loaded at run time by name ("rapi.dll":
// $KVELTO_RAPI when set, else the file of that name beside Cedrol itself).
//
// Strings are zero-terminated, code page 1251. A handheld path begins with
// a backslash; a computer path is an absolute path ("/...") or a drive
// path (a colon as its second character). Folder arguments end with their
// separator and are joined to names and masks by plain concatenation.
// Results are 1 for success, 0 for failure unless stated; every failure
// leaves its code in the error state (CdrGetLastError).

#include <cstdint>

extern "C" {

// Library codes of the error state.
enum : uint32_t {
    CdrErrRapiNotLoaded = 0x99000001,   // the RAPI-error slot then holds 0x99000002
    CdrErrRapiLoadSlot = 0x99000002,
    CdrErrShutdownTimeout = 0x99000003,
    CdrErrNotStarted = 0x99000004,      // the program could not be started
    CdrErrNoRapiFunction = 0x99000005,  // remote API not started, or it lacks the function
    CdrErrRapiStartFailed = 0x99000006, // the remote API refused to start
    CdrErrNoSpace = 0x99100001,
    CdrErrDeviceFile = 0x99100002,
    CdrErrPcFile = 0x99100003,
    CdrErrNoFiles = 0x99100007,
    CdrErrNotAllDeleted = 0x99100008,
    CdrErrCopyStep = 0x99100009,
    CdrErrDeviceFolder = 0x9910000B,
    CdrErrCancelled = 0x99300001,
    CdrErrBadPath = 0x99300002,
    CdrErrEmptyPath = 0x99300003,
    CdrErrFreeBuffer = 0x99300004,
};

inline constexpr int CdrProgressSize = 1112;
inline constexpr int CdrFindRecordSize = 528;

// Progress callback: the 1112-byte progress record and the context; 0
// cancels the running operation.
typedef int32_t (*CdrProgressFn)(const uint8_t *record, int32_t context);
// Find callback: the 528-byte find record and the context.
typedef void (*CdrFindFn)(const uint8_t *record, int32_t context);

int32_t CdrInitCeEx();
int32_t CdrUnInitCe();
CdrProgressFn CdrSetCallBack(CdrProgressFn callback);
// `record` receives RAPI error, system error and library code (12 bytes,
// little-endian); 1 when any is non-zero.
int32_t CdrGetLastError(uint8_t *record);

int32_t CdrCopyFiles(const char *srcFolder, const char *dstFolder, const char *mask, uint16_t direction, int32_t context);
int32_t CdrCopyFilesSplit(const char *srcPath, const char *dstFolder, uint16_t direction, int32_t context);
int32_t CdrCopyFile(const char *srcFolder, const char *dstFolder, const char *srcName, const char *dstName,
                    uint16_t direction, int32_t context);
int32_t CdrCopyFileSplit(const char *srcPath, const char *dstPath, uint16_t direction, int32_t context);
int32_t CdrMoveFiles(const char *srcFolder, const char *dstFolder, const char *mask, uint16_t direction, int32_t context);
int32_t CdrMoveFilesSplit(const char *srcPath, const char *dstFolder, uint16_t direction, int32_t context);
int32_t CdrMoveFile(const char *srcFolder, const char *dstFolder, const char *srcName, const char *dstName,
                    uint16_t direction, int32_t context);
int32_t CdrMoveFileSplit(const char *srcPath, const char *dstPath, uint16_t direction, int32_t context);
int32_t CdrDeleteFile(const char *folder, const char *mask, uint16_t direction, int32_t context);
int32_t CdrDeleteFileSplit(const char *path, uint16_t direction, int32_t context);
int32_t CdrFindFiles(const char *folder, const char *mask, CdrFindFn callback, uint16_t direction, int32_t context);
int32_t CdrFindFilesSplit(const char *path, CdrFindFn callback, uint16_t direction, int32_t context);
int32_t CdrExecuteFile(const char *path, uint16_t direction, int32_t unused);
int32_t CdrCreateDirectory(const char *path);
int32_t CdrSHCreateShortcut(const char *shortcut, const char *target);
int32_t CdrGetSpecialFolderPath(int32_t folder, uint32_t length, char *buffer);

} // extern "C"
