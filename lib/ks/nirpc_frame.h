// Private to lib/ks (and compiled into the tests that compile a client in): what the system's
// stream and datagram RPC clients (nirpc_vc.cpp, nirpc_dg.cpp) share.  The common part of a
// client's record, the call message and the verdict on its reply, the control requests both
// answer alike, the operations that need no transport, and the take-over of a client made by
// the RPC library.
#ifndef KS_NIRPC_FRAME_H
#define KS_NIRPC_FRAME_H

#include <rpc/rpc.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>
#include <string>

namespace ks {

// Monotonic milliseconds, and a time-out's.
int64_t nirpc_now_ms();
int64_t nirpc_to_ms(const struct timeval &tv);
// The filter of no data: the results of a call that wants none.
xdrproc_t nirpc_void_filter();
// A time-out no call can take.
bool nirpc_time_not_ok(const struct timeval *tv);
// Sets the calling thread's creation-error record.
void nirpc_creation_failed(enum clnt_stat status, int error);

// The part of a client's record both transports keep; each transport's record derives from it
// and is found from the CLIENT through nirpc_of.
struct NirpcClient {
  CLIENT client{};
  std::mutex lock;
  int fd = -1;
  bool close_fd = false;
  struct rpc_err error{};
  // The time-out set with CLSET_TIMEOUT (the stream client keeps the last call's here as well
  // while none is set).
  struct timeval timeout{};
  bool timeout_set = false;
  // The last transaction id used, and what each call adds to it: the stream client's ids go
  // down, the datagram client's up, as the RPC library's own clients take theirs.
  uint32_t xid = 0;
  int xid_step = 1;
  uint32_t program = 0;
  uint32_t version = 0;
  struct sockaddr_storage address{};
  struct netbuf server{};  // over `address`
  std::string netid;
  std::string device;

  uint32_t next_xid() { return xid += uint32_t(xid_step); }
};

inline NirpcClient *nirpc_of(CLIENT *client) {
  return static_cast<NirpcClient *>(client->cl_private);
}

// Fills the common part of a new client of program/version at `address` (of `length` bytes, at
// most a sockaddr_storage) over fd, with the operations `ops`, AUTH_NONE and a first
// transaction id drawn from the process and the time; false without memory for the names.
bool nirpc_client_init(NirpcClient *c, struct CLIENT::clnt_ops *ops, int fd,
                       const struct sockaddr *address, socklen_t length, rpcprog_t program,
                       rpcvers_t version, const char *netid, const char *device, int xid_step);

// Encodes the call message of transaction id xid into x: the header, the procedure, the
// client's credentials and the arguments through its authentication; false when any of it does
// not encode.
bool nirpc_put_call(XDR *x, const NirpcClient &c, uint32_t xid, rpcproc_t proc, xdrproc_t args,
                    void *argsp);

// A reply record to decode the header of a reply into: a null verifier, results not decoded.
struct rpc_msg nirpc_empty_reply();
// Gives back the verifier a decoded reply holds.
void nirpc_free_verifier(struct rpc_msg *reply);

// The verdict on the reply to the call, its header decoded into `reply` from x: the reply's
// status in c->error; when it accepted the call, the verifier validated and the results
// decoded from x through the client's authentication, and then `whole` (unless NULL) must find
// the reply complete, else what the results decoded is given back.  The verifier is given back.
// True when that settles the call; false when the reply refused it, which a refresh of the
// credentials may mend (the caller decides, with `reply`).
bool nirpc_take_reply(NirpcClient *c, struct rpc_msg *reply, XDR *x, xdrproc_t results,
                      void *resultsp, bool (*whole)(NirpcClient *));

// Under c's lock: the control requests both clients answer alike (who closes the descriptor,
// the time-out, the server's address, the descriptor, the transaction id, the program and the
// version).  FALSE for any other request, and for one that needs `info` without it.
bool_t nirpc_control(NirpcClient *c, u_int request, void *info);

// The operations that need no transport.
void nirpc_abort(CLIENT *client);
void nirpc_geterr(CLIENT *client, struct rpc_err *error);
bool_t nirpc_freeres(CLIENT *client, xdrproc_t results, void *resultsp);
// Closes the descriptor when the client owns it (the first step of a destroy).
void nirpc_close_owned(NirpcClient *c);

// What a client made by the RPC library tells of itself for a take-over.
struct NirpcAdoptable {
  int fd = -1;
  struct netbuf server{};
  uint32_t program = 0;
  uint32_t version = 0;
};

// True when `client` is a client of the RPC library (not one of `ops`, with a netid) over a
// transport whose semantics `fits` accepts, and it told its descriptor, server address, program
// and version into *out.
bool nirpc_adoptable(CLIENT *client, const struct CLIENT::clnt_ops *ops,
                     bool (*fits)(unsigned long semantics), NirpcAdoptable *out);

// Puts `own`, made over the library client's descriptor, in `client`'s place: the library
// client is destroyed without closing the descriptor, which `own` then owns.  With `own` NULL
// `client` stays.  The client to use.
CLIENT *nirpc_hand_over(CLIENT *client, CLIENT *own);

}  // namespace ks

#endif
