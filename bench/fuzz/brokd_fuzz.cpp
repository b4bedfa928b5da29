// libFuzzer target of the broker client's readers of outside input: the start-up switch a
// server receives on its command line, the run-time parameter file, and what a broker sends:
// the contact reply, the port list, the find reply and the server listing into a small buffer
// (both forms each), the host information and the client entries (both forms).  Selected by
// the first byte; every input must parse or be refused without an access outside it or a leak.
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brokd/brokd_find.h"
#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"
#include "brokd/brokd_list.h"
#include "brokd/brokd_reg.h"
#include "brokd/brokd_sock.h"
#include "ks/rt.h"
#include "nt/ntregy.h"
#include "fuzz_root.h"

namespace {

// A host root with the product at C:\P, made once; the parameter file's Linux path.
const std::string &params_path() {
  static const std::string *path = [] {
    const char *dir = qlfuzz::scratch_dir("ql_brokd_fuzz").c_str();
    setenv("QUILLON_HOST_ROOT", dir, 1);
    const std::string services = std::string(dir) + "/drive_c/P/config/services";
    std::filesystem::create_directories(services);
    if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr) != 0) abort();
    return new std::string(services + "/brokd_rt_params.conf");
  }();
  return *path;
}

void fuzz_switch(const std::string &text) {
  std::string prog = "server", arg = text;
  char *argv[] = {prog.data(), arg.data(), nullptr};
  int argc = 2, count = 0;
  brokd_socket_desc_t sockets[BROKD_MAX_SOCKETS];
  (void)brokd_server_get_sockets(&argc, argv, sockets, &count);
  if (count < 0 || count > BROKD_MAX_SOCKETS) abort();
  int lifeline = 0;
  if (sscanf(text.c_str(), "-S%d:", &lifeline) == 1) rt_unhandle_fd(RT_READ, lifeline);
}

void fuzz_params(const std::string &text) {
  std::ofstream(params_path(), std::ios::binary | std::ios::trunc) << text;
  for (int i = -1; i <= 11; ++i) {
    int value = 0;
    (void)brokd_get_rt_param(i, &value);
  }
}

template <class T>
void decode(std::vector<uint8_t> &bytes, bool_t (*filter)(XDR *, T *)) {
  T record{};
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  (void)filter(&xdrs, &record);
  XDR_DESTROY(&xdrs);
}

// Decodes into a record and releases what the decode allocated, whether it succeeded or not.
template <class T>
void decode_free(std::vector<uint8_t> &bytes, bool_t (*filter)(XDR *, T *)) {
  T record{};
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  (void)filter(&xdrs, &record);
  XDR_DESTROY(&xdrs);
  xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(&record));
}

// The find reply in either form; what the decode allocated is released.
void fuzz_find(std::vector<uint8_t> &bytes, bool old_form) {
  brokd_find_server_reply_t reply{};
  reply.old_form = old_form;
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  (void)xdr_brokd_find_server_reply_t(&xdrs, &reply);
  XDR_DESTROY(&xdrs);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_brokd_find_server_reply_t),
           reinterpret_cast<char *>(&reply));
}

// A listing decoded into 200 bytes: whole records only, each within the buffer.
void fuzz_listing(std::vector<uint8_t> &bytes, bool old_form) {
  alignas(8) unsigned char buffer[200];
  brokd_list_servers_reply_t reply{};
  reply.buffer = buffer;
  reply.size = sizeof buffer;
  reply.old_form = old_form;
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  if (xdr_brokd_list_servers_reply_common_t(&xdrs, &reply) && reply.hdr.status == 0) {
    if (reply.used > sizeof buffer) abort();
    size_t off = 0;
    for (uint32_t i = 0; i < reply.records; ++i) {
      const auto *r = reinterpret_cast<const brokd_server_rec_t *>(buffer + off);
      off += BROKD_SERVER_REC_SIZE(r->path_len);
      const char *path = reinterpret_cast<const char *>(r) + BROKD_SERVER_REC_FIXED;
      if (off > reply.used || r->port_count > 2 || path[r->path_len] != '\0') abort();
    }
  }
  XDR_DESTROY(&xdrs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  std::vector<uint8_t> bytes(data + 1, data + size);
  switch (data[0] % 11) {
    case 0:
      if (text.find('\0') == std::string::npos) fuzz_switch(text);
      break;
    case 1:
      fuzz_params(text);
      break;
    case 2:
      decode(bytes, xdr_brokd_contact_reply_t);
      break;
    case 4:
      fuzz_listing(bytes, false);
      break;
    case 5:
      fuzz_listing(bytes, true);
      break;
    case 6:
      decode_free(bytes, xdr_clnt_hostinfo_t);
      break;
    case 7:
      decode_free(bytes, xdr_clnt_entry_t);
      break;
    case 8:
      decode_free(bytes, xdr_clnt_entry_v70_t);
      break;
    case 9:
      fuzz_find(bytes, false);
      break;
    case 10:
      fuzz_find(bytes, true);
      break;
    default: {
      brokd_server_port_list_t list{};
      XDR xdrs;
      xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()),
                    XDR_DECODE);
      if (xdr_brokd_server_port_list_t(&xdrs, &list)) {
        for (const auto &p : list.ports)
          if (p.family != 0 && p.family != AF_INET && p.family != AF_INET6) abort();
      }
      XDR_DESTROY(&xdrs);
      break;
    }
  }
  return 0;
}
