/*
 * nt/host identifiers: UuidCreate over libuuid's time-based generator.
 *
 * The record has the Windows layout: the first three fields are host-order integers, the last
 * eight bytes stand as they are on the wire.
 */
#ifndef NT_HOST_HOST_UUID_H
#define NT_HOST_HOST_UUID_H

#include <stdint.h>

#include "host/host.h"

/* RPC_S_UUID_LOCAL_ONLY: the identifier is unique on this computer only. */
#define HOST_RPC_S_UUID_LOCAL_ONLY 1824u

typedef struct host_uuid {
  uint32_t data1;    /* time_low */
  uint16_t data2;    /* time_mid */
  uint16_t data3;    /* time_hi_and_version */
  uint8_t data4[8];  /* clock sequence (high, low), then the six node bytes */
} host_uuid_t;

/*
 * UuidCreate: a new version-1 identifier (time, clock sequence and node of this machine).
 * Returns 0 (RPC_S_OK), or the Win32 code of host.conf's "uuid.fail" (decimal or 0x hex) when
 * it names one, which stands for a generator that fails; *out is then untouched, except with
 * RPC_S_UUID_LOCAL_ONLY, which comes with an identifier as on Windows.  A setting that does not
 * read as a number is ignored.  ERROR_NOT_ENOUGH_MEMORY when the setting cannot be read.
 */
HOST_API uint32_t host_uuid_create(host_uuid_t *out);

#endif
