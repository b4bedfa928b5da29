/*
 * nt/host named pipes: "\\.\pipe\<name>" is a Unix-domain seqpacket socket <root>/pipe/<name>,
 * one instance per name, with the peer's Linux identity (SO_PEERCRED) standing for the
 * client's token.  The socket file's owner, group and mode follow the pipe's descriptor: the
 * first user other than the owner that the DACL lets write becomes the file's owner (else the
 * descriptor's owner), the descriptor's group its group, and a group or Everyone entry that
 * may write opens the group or other bits.  Calls that fail return false (or NULL) and set the
 * thread's last Win32 error.  A pipe handle belongs to one thread at a time.
 */
#ifndef NT_HOST_HOST_PIPE_H
#define NT_HOST_HOST_PIPE_H

#include "host/host.h"

/* Codes of the pipe calls that the shared list does not name. */
enum : uint32_t {
  HOST_ERROR_PIPE_CONNECTED = 535, /* a client is connected already */
  HOST_ERROR_PIPE_LISTENING = 536  /* no client has connected yet */
};

typedef struct host_pipe_s *host_pipe_t;

/*
 * CreateNamedPipe of the first instance, duplex and message-typed, with a self-relative
 * descriptor of sd_length bytes (NULL: the process user's default).  `name` is
 * "\\.\pipe\<name>" or "\\<this computer>\pipe\<name>".  False with ERROR_PIPE_BUSY while the
 * name has a pipe, ERROR_ACCESS_DENIED when the socket cannot be made, ERROR_INVALID_NAME for
 * another form or a name too long for a socket.  The caller closes it with host_close_pipe.
 */
HOST_API host_pipe_t host_create_named_pipe(const char16_t *name, uint32_t default_timeout_ms,
                                            const void *sd, uint32_t sd_length);
/* The pipe's default time-out in milliseconds. */
HOST_API uint32_t host_pipe_default_timeout(host_pipe_t pipe);
/* The socket to wait on for a client (readable when one connects); the pipe owns it. */
HOST_API int host_pipe_wait_fd(host_pipe_t pipe);
/* The socket to wait on for the connected client's next message (readable when one comes or
 * the client goes); -1 while no client is connected.  The pipe owns it. */
HOST_API int host_pipe_message_fd(host_pipe_t pipe);
/*
 * ConnectNamedPipe: takes the waiting client, blocking until one comes when `wait` is true.
 * False with HOST_ERROR_PIPE_CONNECTED when a client is connected already,
 * HOST_ERROR_PIPE_LISTENING when none waits (wait false), ERROR_NO_DATA when the client has
 * closed its end before being taken.
 */
HOST_API bool host_connect_named_pipe(host_pipe_t pipe, bool wait);
/* ImpersonateNamedPipeClient: the calling thread takes a token made from the client's Linux
 * user (host_impersonate_uid); ERROR_PIPE_NOT_CONNECTED without a client.  The thread's Linux
 * identity does not change.  host_revert_to_self ends it. */
HOST_API bool host_impersonate_named_pipe_client(host_pipe_t pipe);
/* ReadFile of one message (a longer one is cut, ERROR_MORE_DATA); ERROR_BROKEN_PIPE when the
 * client has gone.  WriteFile of one message; ERROR_NO_DATA when the client has gone. */
HOST_API bool host_pipe_read(host_pipe_t pipe, void *buf, uint32_t size, uint32_t *got);
HOST_API bool host_pipe_write(host_pipe_t pipe, const void *buf, uint32_t size, uint32_t *put);
/* FlushFileBuffers: messages are delivered when written; nothing waits. */
HOST_API bool host_flush_pipe(host_pipe_t pipe);
/* DisconnectNamedPipe: drops the client; the pipe waits for another. */
HOST_API bool host_disconnect_named_pipe(host_pipe_t pipe);
/* CloseHandle: the client is dropped and the name is free again.  NULL allowed. */
HOST_API bool host_close_pipe(host_pipe_t pipe);

/* CreateFile of a pipe's client end (read and write); ERROR_FILE_NOT_FOUND when the name has
 * no pipe, ERROR_ACCESS_DENIED when the socket file refuses the caller.  Read, write and close
 * it with the calls above. */
HOST_API host_pipe_t host_open_pipe_client(const char16_t *name);

/*
 * CallNamedPipe: opens the client end of this host's pipe `name`, writes `in` as one message,
 * reads one reply of at most `out_size` bytes into `out` (*got its length) and closes.  Only
 * this host's pipes are reached: another server's name fails with ERROR_INVALID_NAME before
 * anything is sent.  A longer reply is cut (ERROR_MORE_DATA); the opening's errors as
 * host_open_pipe_client gives them; ERROR_BROKEN_PIPE when the server goes without a reply.
 * The last error of the failing step is kept through the close.
 */
HOST_API bool host_call_named_pipe(const char16_t *name, const void *in, uint32_t in_size,
                                   void *out, uint32_t out_size, uint32_t *got);

#endif
