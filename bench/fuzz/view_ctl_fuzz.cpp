// libFuzzer target of what a view server or a view storage hands the control calls: the first
// byte picks the ".access_info" reader (the rest is the file) or one of the replies of the
// config spec, container, protection, owner, list and statistics procedures (the rest is
// decoded and the record freed; the second byte sizes the caller's pipe-name buffer).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "view/clnt/view_utl_ai.h"
#include "view/clnt/view_xdr_ctl.h"
#include "fuzz_root.h"

namespace {

std::string g_root;

void setup() {
  if (!g_root.empty()) return;
  const char *dir = qlfuzz::scratch_dir("view_ctl_fuzz").c_str();
  g_root = dir;
  setenv("QUILLON_HOST_ROOT", dir, 1);
  std::filesystem::create_directories(g_root + "/drive_c/vws/f");
}

template <class T>
void run(bool_t (*filter)(XDR *, T *), const uint8_t *data, size_t size, T value) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(size), XDR_DECODE);
  filter(&in, &value);
  xdr_destroy(&in);
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  filter(&freeing, &value);
}

void access_info(const uint8_t *data, size_t size) {
  setup();
  {
    std::ofstream out(g_root + "/drive_c/vws/f/.access_info", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  }
  view_raw_access_info_vec_t vec{};
  int rewrite = 0;
  view_load_raw_access_info_vec("C:\\vws\\f", &vec, &rewrite);
  view_free_raw_access_info_vec(&vec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0], room = data[1];
  data += 2;
  size -= 2;
  char pipe[64];
  switch (pick % 9) {
    case 0:
      access_info(data, size);
      break;
    case 1:
      run(xdr_view_get_config_spec_reply_t, data, size, view_get_config_spec_reply_t{});
      break;
    case 2:
      run(xdr_view_create_container_reply_t, data, size, view_create_container_reply_t{});
      break;
    case 3:
      run(xdr_view_fstat_container_reply_t, data, size, view_fstat_container_reply_t{});
      break;
    case 4: {
      view_protect_stg_as_client_reply_t r{};
      if ((room & 0x80) == 0) {
        r.pipe_name = pipe;
        r.pipe_cap = room % (sizeof pipe + 1);
      }
      run(xdr_view_protect_stg_as_client_reply_t, data, size, r);
      break;
    }
    case 5:
      run(xdr_view_getown_sid_reply_t, data, size, view_getown_sid_reply_t{});
      break;
    case 6:
      run(xdr_view_setwork_set_vobs_reply_t, data, size, view_setwork_set_vobs_reply_t{});
      break;
    case 7:
      run(xdr_view_setwork_get_vobs_reply_t, data, size, view_setwork_get_vobs_reply_t{});
      break;
    default:
      run(xdr_view_statistics_reply_t, data, size, view_statistics_reply_t{});
      break;
  }
  return 0;
}
