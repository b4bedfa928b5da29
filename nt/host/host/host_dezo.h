/*
 * nt/host: the file-system driver's two control devices.  "\\.\dezo_specdev" (type 0) and
 * "\\.\dezo_rspecdev" (type 1) are the Unix-domain stream sockets <root>/dev/dezo_specdev and
 * <root>/dev/dezo_rspecdev, where a driver (in tests the stand-in of testbed/) listens; without
 * one the open fails as for a driver that is not installed.
 *
 * A device-control request carries the 44-byte command block and the buffers its address words
 * name.  Address words are 32-bit buffer handles (a 64-bit address does not fit the block's
 * word): the caller lists each handle with its buffer, and the driver's answer carries the
 * block and every buffer back.  Wire form, all words little-endian: request: code, the block,
 * the buffer count, then per buffer: handle, size, the bytes; answer: Win32 status, the block,
 * the buffer count, then per buffer: handle, size, the bytes (at most the size asked).
 *
 * Results are Win32 error codes (0 success).  No call throws.
 */
#ifndef NT_HOST_HOST_DEZO_H
#define NT_HOST_HOST_DEZO_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/host.h"

#define HOST_DEZO_BLOCK_SIZE 44

/* One buffer of a request: its handle, the caller's memory and its size. */
typedef struct host_dezo_buffer {
  uint32_t handle;
  void *data;
  uint32_t size;
} host_dezo_buffer_t;

/* The socket path of a device type (0 or 1); false for another type. */
HOST_API bool host_dezo_device_path(int type, std::string *path);
/* Opens the device of a type: a descriptor, or -1 with *error ERROR_FILE_NOT_FOUND when no
 * driver listens (ERROR_INVALID_PARAMETER for another type). */
HOST_API int host_dezo_open(int type, uint32_t *error);
/* Closes a device descriptor. */
HOST_API void host_dezo_close(int fd);
/* DeviceIoControl: sends the block and the buffers, and writes the driver's block and buffers
 * back.  ERROR_INVALID_HANDLE for a descriptor that is no device, ERROR_GEN_FAILURE when the
 * driver goes away or answers out of form, or the driver's own status. */
HOST_API uint32_t host_dezo_ioctl(int fd, uint32_t code, uint8_t block[HOST_DEZO_BLOCK_SIZE],
                                  host_dezo_buffer_t *buffers, size_t count);

#endif
