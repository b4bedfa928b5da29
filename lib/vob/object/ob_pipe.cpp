// The vob server's protection pipe.
#include "ob_pipe_priv.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "host/host_pipe.h"
#include "ks/imsg.h"
#include "nt/ntutil.h"

namespace vob::ob {

namespace {
// Calls a vob server's named pipe once with a zero request, ignores what the reply says, and turns
// a failure into a printed message and a status.
constexpr int kCmsgOpFailedWith = 47;  // "Operation "%s" failed ("%s"): %s.\n"
constexpr uint32_t kReplyMax = 512;
}  // namespace

tbs_status_t call_server_pipe(const char *pipe) {
  const uint32_t request = 0;
  char reply[kReplyMax];
  uint32_t got = 0;
  const std::u16string name = host_utf16(pipe);
  if (host_call_named_pipe(name.c_str(), &request, sizeof request, reply, sizeof reply, &got))
    return 0;
  // The last error is read before imsg_print runs, since system calls made there could replace it.
  const int error = nt_win32error2errno(host_get_last_error());
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCmsgOpFailedWith, "CallNamedPipe",
             pipe, std::strerror(error));
  return tbs_errno2status(error);
}

}  // namespace vob::ob
