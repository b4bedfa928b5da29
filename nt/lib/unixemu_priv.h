// Helpers shared by the modules of the Unix call emulation.
#ifndef NT_LIB_UNIXEMU_PRIV_H
#define NT_LIB_UNIXEMU_PRIV_H

#include <stdint.h>

#include "nt/ntwin.h"

namespace unixemu {

// A wide path buffer of the size every call converts into.
constexpr size_t kWideChars = 1024;
using WidePath = char16_t[kWideChars];

// Ticks of 100 ns from 1601 to 1970.
constexpr int64_t kEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

// The long-path form of a multibyte path; false (errno set) when it cannot be made.
bool wide_path(const char *path, WidePath &out);

// Leaves `code` as the last error, sets errno to its errno value and returns -1.
int fail_with(uint32_t code);

inline int64_t ticks_of(const nt_filetime_t &ft) {
  return int64_t((uint64_t(ft.high) << 32) | ft.low);
}
inline nt_filetime_t filetime_of(int64_t ticks) {
  return nt_filetime_t{uint32_t(uint64_t(ticks) & 0xFFFFFFFFu), uint32_t(uint64_t(ticks) >> 32)};
}

// The daylight-saving correction of a file time: its local time by the rule in force now less
// its local time by the rule in force at its date; 0 when they agree or a conversion fails.
int64_t dst_correction(int64_t ticks);
// 1 January 1980 00:00 local time as a file time (UTC), for the zone in force now.
int64_t ticks_1980_local();
// *local: the path's volume keeps local times (FAT or FAT32, or CDFS on NT 3 or NT 4); a
// volume that cannot be asked keeps universal ones.  False with ENOMEM and the last error
// ERROR_NOT_ENOUGH_MEMORY when memory ran out before the volume could be asked.
bool local_time_volume(const char *path, bool *local);

}  // namespace unixemu

#endif
