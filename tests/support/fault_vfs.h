#pragma once
// A file layer for SQLite in front of the system's one, made the default for every connection opened after
// FaultVfs::Install: it counts the writes to files and can end the process at the Nth (a kill, a crash or a power cut
// in the middle of a commit: nothing after that write reaches the file), or answer every write to a file whose path
// holds a given text as a full disk does. The program's own opening and storing functions run over it unchanged.

#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace FaultVfs {

inline std::atomic<long> g_writes{0};
inline std::atomic<long> g_killAt{0}; // 0: no kill
inline int g_killCode = 0;
inline std::string g_fullFor; // not empty: writes to a file whose path holds it fail with SQLITE_FULL
inline std::atomic<bool> g_full{false};

struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool full; // a file the full disk applies to
};

inline sqlite3_vfs* Real()
{
    static sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    return real;
}

inline sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int Close(sqlite3_file* f)
{
    const int rc = R(f)->pMethods ? R(f)->pMethods->xClose(R(f)) : SQLITE_OK;
    return rc;
}
inline int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), b, n, o); }
inline int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    const long count = ++g_writes;
    if (g_killAt > 0 && count >= g_killAt)
        ::_exit(g_killCode);
    if (g_full && reinterpret_cast<File*>(f)->full)
        return SQLITE_FULL;
    return R(f)->pMethods->xWrite(R(f), b, n, o);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); }
inline int Sync(sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); }
inline int FileSize(sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); }
inline int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
inline int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
inline int Reserved(sqlite3_file* f, int* r) { return R(f)->pMethods->xCheckReservedLock(R(f), r); }
inline int Control(sqlite3_file* f, int op, void* a) { return R(f)->pMethods->xFileControl(R(f), op, a); }
inline int Sector(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
inline int Device(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
inline int ShmMap(sqlite3_file* f, int p, int s, int e, void volatile** m)
{
    return R(f)->pMethods->xShmMap(R(f), p, s, e, m);
}
inline int ShmLock(sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); }
inline void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
inline int ShmUnmap(sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); }
inline int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); }
inline int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); }

inline const sqlite3_io_methods kMethods
    = {3,       Close,  Read,   Write,  Truncate, Sync,       FileSize, Lock,  Unlock, Reserved,
       Control, Sector, Device, ShmMap, ShmLock,  ShmBarrier, ShmUnmap, Fetch, Unfetch};

inline int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out)
{
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->full = name && !g_fullFor.empty() && std::strstr(name, g_fullFor.c_str()) != nullptr;
    const int rc = Real()->xOpen(Real(), name, file->real, flags, out);
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
}

inline int Delete(sqlite3_vfs*, const char* n, int s) { return Real()->xDelete(Real(), n, s); }
inline int Access(sqlite3_vfs*, const char* n, int f, int* o) { return Real()->xAccess(Real(), n, f, o); }
inline int FullName(sqlite3_vfs*, const char* n, int s, char* o) { return Real()->xFullPathname(Real(), n, s, o); }
inline void* DlOpen(sqlite3_vfs*, const char* n) { return Real()->xDlOpen(Real(), n); }
inline void DlError(sqlite3_vfs*, int n, char* m) { Real()->xDlError(Real(), n, m); }
inline void (*DlSym(sqlite3_vfs*, void* h, const char* s))(void) { return Real()->xDlSym(Real(), h, s); }
inline void DlClose(sqlite3_vfs*, void* h) { Real()->xDlClose(Real(), h); }
inline int Random(sqlite3_vfs*, int n, char* o) { return Real()->xRandomness(Real(), n, o); }
inline int Sleep(sqlite3_vfs*, int us) { return Real()->xSleep(Real(), us); }
inline int Time(sqlite3_vfs*, double* t) { return Real()->xCurrentTime(Real(), t); }
inline int LastError(sqlite3_vfs*, int n, char* m) { return Real()->xGetLastError(Real(), n, m); }
inline int Time64(sqlite3_vfs*, sqlite3_int64* t) { return Real()->xCurrentTimeInt64(Real(), t); }

// Makes the layer the default for connections opened from now on (once per process).
inline void Install()
{
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs v{};
        v.iVersion = 2;
        v.szOsFile = static_cast<int>(sizeof(File)) + Real()->szOsFile;
        v.mxPathname = Real()->mxPathname;
        v.zName = "fault";
        v.xOpen = Open;
        v.xDelete = Delete;
        v.xAccess = Access;
        v.xFullPathname = FullName;
        v.xDlOpen = DlOpen;
        v.xDlError = DlError;
        v.xDlSym = DlSym;
        v.xDlClose = DlClose;
        v.xRandomness = Random;
        v.xSleep = Sleep;
        v.xCurrentTime = Time;
        v.xGetLastError = LastError;
        v.xCurrentTimeInt64 = Time64;
        return v;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    (void)registered;
}

// Ends the process with code at the Nth write from now.
inline void KillAtWrite(long n, int code)
{
    g_killCode = code;
    g_writes = 0;
    g_killAt = n;
}

} // namespace FaultVfs
