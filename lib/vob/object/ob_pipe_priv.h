// Private to lib/vob/object: calling the pipe a vob server names when it changes the storage's
// protection as the client would (the 95/98 family).
#ifndef VOB_OBJECT_OB_PIPE_PRIV_H
#define VOB_OBJECT_OB_PIPE_PRIV_H

#include "tbs/tbs_status.h"

namespace vob::ob {

// Sends the pipe `pipe` its 4-byte request 0 and reads its reply (at most 512 bytes).  Only
// this host's pipes are reached.  0, or the status of the error after "Operation
// "CallNamedPipe" failed".
tbs_status_t call_server_pipe(const char *pipe);

}  // namespace vob::ob

#endif
