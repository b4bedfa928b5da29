// libFuzzer target of the ACL forms that come from outside: the encoded forms, the handle
// filters (fragments included) and role maps from the wire, the one-line and identity
// parsers, and the ACL and role-map file parsers on the same bytes.  The first byte picks the
// form; decoded records are encoded again and freed.  Messages are dropped.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_acl.h"
#include "fuzz_root.h"

namespace {

// Each input takes one path chosen by its first byte: a decoder, an XDR filter, the text parsers
// or the file parsers. No results are compared; return codes mostly decide what is encoded or
// freed next, so a finding has to appear as a crash, a hang or a sanitizer report. The text and
// file parsers share this permission table and the generic map below it.
const strutl_flag_item_t kApp[] = {{"Checkout", 0x1}, {"Label", 0x2}};
const tbs_acl_generic_map_t kMap = {0x1, 0x3, 0x1, 0x70003};

// Runs one filter in up to three modes on the same value: decode, encode if that succeeded, then
// free.
template <class T, class F>
void round_trip(const uint8_t *data, size_t size, F filter) {
  // The copy gives XDR the writable pointer it wants, in a heap block of the input's size, so a
  // sanitizer can see a read past the end.
  std::vector<char> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, bytes.data(), u_int(bytes.size()), XDR_DECODE);
  T value{};
  if (filter(&in, &value)) {
    // Room for a form larger than its input: 10 bytes get 104. An encode that still does not fit
    // merely fails, and its result is ignored.
    std::vector<char> out(4 * size + 64);
    XDR enc;
    xdrmem_create(&enc, out.data(), u_int(out.size()), XDR_ENCODE);
    filter(&enc, &value);
  }
  // Freeing also follows a failed decode, which may have left part of the value allocated. This
  // mode moves no bytes, so only x_op is set.
  XDR f;
  f.x_op = XDR_FREE;
  filter(&f, &value);
}

// Fragments one after another from the same bytes, as a receiver asks for them.
void fragments(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, bytes.data(), u_int(bytes.size()), XDR_DECODE);
  tbs_sid_acl_h_t acl = nullptr;
  uint32_t cursor = 0;
  // The cap bounds the work for one input, even if fragments keep decoding without adding entries.
  for (int i = 0; i < 64; ++i) {
    if (!xdr_tbs_sid_acl_fragment_t(&in, &cursor, &acl) || acl == nullptr) break;
    // The next fragment starts after the entries held so far: with 3 in the ACL, the cursor
    // becomes 3.
    cursor = uint32_t(tbs_sid_acl_num_entries(acl));
  }
  if (acl != nullptr) {
    std::vector<char> out(4 * size + 64);
    XDR enc;
    xdrmem_create(&enc, out.data(), u_int(out.size()), XDR_ENCODE);
    uint32_t at = 0;
    // Zero is both the starting cursor and the sign that encoding is finished, so the test has to
    // come after the first call.
    do {
      if (!xdr_tbs_sid_acl_fragment_t(&enc, &at, &acl)) break;
    } while (at != 0);
  }
  tbs_sid_acl_free(&acl);
}

// Asks about pairs among the first eight bindings, at most 64 calls, so a large map cannot make
// the walk quadratic. A null map is skipped.
void role_walk(tbs_rolemap_acl_h_t map) {
  for (uint32_t i = 0; map != nullptr && i < map->count && i < 8; ++i)
    for (uint32_t j = 0; j < map->count && j < 8; ++j)
      tbs_acl_id_in_role(map, &map->bindings[i].role, &map->bindings[j].role);
}

// The parsers get a C string, so they see the text only up to its first NUL byte.
void lines(const std::string &text) {
  tbs_sid_acl_h_t acl = nullptr;
  tbs_sid_acl_create(&acl);
  tbs_sid_acl_utl_parse_str(text.c_str(), 1, kApp, 2, &kMap, acl);
  tbs_acl_id_t id;
  if (tbs_acl_utl_id_from_str(text.c_str(), &id) == 0) tbs_acl_free_id(&id);
  // Starting at zero gives the formatter below a defined value even when the parse fails.
  tbs_acl_permission_set_t perms = 0;
  tbs_acl_utl_perm_set_from_str(text.c_str(), kApp, 2, &kMap, &perms);
  tbs_acl_utl_perm_set_to_str(perms, kApp, 2, &kMap);
  tbs_sid_acl_free(&acl);
}

void files(const uint8_t *data, size_t size) {
  static const std::string path = qlfuzz::scratch_dir("acl_fuzz") + "/acl";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(data, 1, size, f);
  fclose(f);
  // The parsers are given a Windows path: /tmp/d/acl becomes Z:\tmp\d\acl.
  std::string windows_path = "Z:" + path;
  for (char &c : windows_path)
    if (c == '/') c = '\\';
  tbs_acl_h_t classic = nullptr;
  if (tbs_acl_utl_parse(windows_path.c_str(), kApp, 2, &kMap, &classic) == 0) {
    uint32_t length = 0;
    char *bytes = nullptr;
    if (tbs_acl_encode(classic, &length, &bytes) == 0) stg_free(bytes);
    tbs_acl_free(&classic);
  }
  tbs_sid_acl_h_t sid = nullptr;
  if (tbs_sid_acl_utl_parse(windows_path.c_str(), kApp, 2, &kMap, &sid) == 0)
    tbs_sid_acl_free(&sid);
  tbs_rolemap_acl_h_t map = nullptr;
  if (tbs_rolemap_acl_utl_parse(windows_path.c_str(), &map) == 0) {
    role_walk(map);
    tbs_rolemap_acl_free(&map);
  }
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // One entry for each message kind, all filled before the table is installed.
  imsg_append_proc_t quiet[IMSG_KIND_COUNT];
  for (auto &p : quiet) p = imsg_append_proc_suppress;
  imsg_set_redirect_procs(quiet, IMSG_KIND_COUNT, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  // For example, a first byte of 13 gives 5, the fragment case.
  switch (pick % 8) {
    case 0: {
      tbs_acl_h_t acl = nullptr;
      if (tbs_acl_decode(uint32_t(size), reinterpret_cast<const char *>(data), &acl) == 0)
        tbs_acl_free(&acl);
      break;
    }
    case 1: {
      tbs_sid_acl_h_t acl = nullptr;
      if (tbs_sid_acl_decode(uint32_t(size), reinterpret_cast<const char *>(data), &acl) == 0) {
        uint32_t length = 0;
        char *bytes = nullptr;
        if (tbs_sid_acl_encode(acl, &length, &bytes) == 0) stg_free(bytes);
        tbs_sid_acl_free(&acl);
      }
      break;
    }
    case 2:
      round_trip<tbs_sid_acl_h_t>(data, size, [](XDR *x, tbs_sid_acl_h_t *v) {
        return xdr_tbs_sid_acl_h_t(x, v, 0);
      });
      break;
    case 3:
      round_trip<tbs_acl_h_t>(data, size,
                              [](XDR *x, tbs_acl_h_t *v) { return xdr_tbs_acl_h_t(x, v, 0); });
      break;
    case 4:
      round_trip<tbs_rolemap_acl_h_t>(data, size, [](XDR *x, tbs_rolemap_acl_h_t *v) {
        // The walk needs a decoded map that is not yet freed, and the encode pass is the one that
        // guarantees both.
        if (x->x_op == XDR_ENCODE) role_walk(*v);
        return xdr_tbs_rolemap_acl_h_t(x, v, 0);
      });
      break;
    case 5:
      fragments(data, size);
      round_trip<tbs_acl_generic_child_map_t>(
          data, size, [](XDR *x, tbs_acl_generic_child_map_t *v) {
            return xdr_tbs_acl_generic_child_map_t(x, v, 0);
          });
      break;
    case 6:
      lines(std::string(reinterpret_cast<const char *>(data), size));
      break;
    case 7:
      files(data, size);
      break;
  }
  return 0;
}
