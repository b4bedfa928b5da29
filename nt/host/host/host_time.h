/*
 * nt/host times: the system clock as file times, calendar conversions, the time zone of the
 * process's TZ, process times, the tick count, sleeping and the processor type.
 *
 * The time zone is read afresh (tzset) on every call, so a change of TZ shows at once.
 * Conversions return false with ERROR_INVALID_PARAMETER for a time they cannot express.
 * None of these calls needs memory, so none fails for want of it.  Safe between threads.
 */
#ifndef NT_HOST_HOST_TIME_H
#define NT_HOST_HOST_TIME_H

#include "host/host.h"

/* Ticks of 100 ns from 1 January 1601 to 1 January 1970. */
#define HOST_EPOCH_FILETIME 116444736000000000LL

/* SYSTEMTIME.  In a time-zone rule, `day` is the week of the month (1-4, 5 the last). */
typedef struct host_system_time {
  uint16_t year;
  uint16_t month; /* 1-12; 0 in a rule means "no rule" */
  uint16_t day_of_week; /* 0 Sunday */
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
} host_system_time_t;

/* TIME_ZONE_INFORMATION: biases in minutes, UTC = local time + bias. */
typedef struct host_time_zone_information {
  int32_t bias;
  char16_t standard_name[32];
  host_system_time_t standard_date; /* change to standard time, in local daylight time */
  int32_t standard_bias;
  char16_t daylight_name[32];
  host_system_time_t daylight_date; /* change to daylight time, in local standard time */
  int32_t daylight_bias;
} host_time_zone_information_t;

enum : uint32_t {
  HOST_TIME_ZONE_ID_UNKNOWN = 0, /* the zone has no daylight-saving time */
  HOST_TIME_ZONE_ID_STANDARD = 1,
  HOST_TIME_ZONE_ID_DAYLIGHT = 2
};

/* Processor types of host_processor_type. */
enum : uint32_t {
  HOST_PROCESSOR_INTEL_386 = 386,
  HOST_PROCESSOR_INTEL_486 = 486,
  HOST_PROCESSOR_INTEL_PENTIUM = 586
};

/* GetSystemTimeAsFileTime: the Linux clock moved by host.conf's "clock.offset" (whole seconds,
 * default 0), as a Windows clock can be set; the other clocks of the system read this one. */
HOST_API void host_get_system_time_as_file_time(nt_filetime_t *out);
/* GetSystemTime: now in UTC. */
HOST_API void host_get_system_time(host_system_time_t *out);
/* GetTickCount64: milliseconds since the system started. */
HOST_API uint64_t host_get_tick_count64();
/* GetProcessTimes of this process: kernel and user are durations in 100 ns ticks; exit is 0. */
HOST_API bool host_get_process_times(nt_filetime_t *creation, nt_filetime_t *exit,
                                     nt_filetime_t *kernel, nt_filetime_t *user);
/* Sleep. */
HOST_API void host_sleep(uint32_t milliseconds);

/* GetTimeZoneInformation: the zone of TZ for the current year; one of HOST_TIME_ZONE_ID_*. */
HOST_API uint32_t host_get_time_zone_information(host_time_zone_information_t *out);
/* FileTimeToLocalFileTime: shifts by the bias in force now, whatever the date of `in`. */
HOST_API bool host_file_time_to_local_file_time(const nt_filetime_t *in, nt_filetime_t *out);
HOST_API bool host_file_time_to_system_time(const nt_filetime_t *in, host_system_time_t *out);
HOST_API bool host_system_time_to_file_time(const host_system_time_t *in, nt_filetime_t *out);
/* SystemTimeToTzSpecificLocalTime for the zone of TZ: by the rule in force at that date. */
HOST_API bool host_system_time_to_tz_local_time(const host_system_time_t *utc,
                                                host_system_time_t *local);

/* GetSystemInfo's processor type: HOST_PROCESSOR_INTEL_PENTIUM on x86, else 0. */
HOST_API uint32_t host_processor_type();

#endif
