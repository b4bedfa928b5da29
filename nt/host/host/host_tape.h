/*
 * nt/host tape devices: "\\.\TAPE<n>" is the file <root>/dev/TAPE<n>, which holds the tape's
 * data; the tape calls log what they were asked in <root>/dev/TAPE<n>.log, one line each
 * ("status ready", "status not-ready", "rewind", "filemark"), so that tests see the calls a
 * program made.  host.conf's "tape.not_ready = <k>" makes the first k status queries of a tape
 * (counted in its log) answer ERROR_NOT_READY.
 *
 * The calls take a run-time descriptor where Windows takes the handle behind one; on a
 * descriptor that is not a tape they fail with ERROR_INVALID_FUNCTION.  Results are Win32
 * error codes (0 success).  No call throws.
 */
#ifndef NT_HOST_HOST_TAPE_H
#define NT_HOST_HOST_TAPE_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "host/host.h"

enum : uint32_t {
  HOST_TAPE_REWIND = 0,     /* SetTapePosition */
  HOST_TAPE_FILEMARKS = 1   /* WriteTapemark */
};

/* The Linux file of a device name "TAPE<n>" (any case), or false for another name. */
HOST_API bool host_tape_device_path(std::u16string_view device, std::string *host_path);
/* GetTapeStatus. */
HOST_API uint32_t host_get_tape_status(int fd);
/* SetTapePosition: HOST_TAPE_REWIND moves to the start of the data; other methods give
 * ERROR_INVALID_PARAMETER. */
HOST_API uint32_t host_set_tape_position(int fd, uint32_t method);
/* WriteTapemark: HOST_TAPE_FILEMARKS, `count` marks; other types give
 * ERROR_INVALID_PARAMETER. */
HOST_API uint32_t host_write_tapemark(int fd, uint32_t type, uint32_t count);

#endif
