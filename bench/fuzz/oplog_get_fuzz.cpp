// libFuzzer target of the stored payloads of branch creation, checkout and checkin read back
// from received entries, and of the configuration-record part a replayed checkin stores,
// against an in-process VOB database stand-in at feature level 4 (so that the newest forms are
// refused and the older ones read), seeded with objects of the oids 0xa1.. (an element, a
// branch type, versions, a branch, two directory elements) and a derived object of oid 0xb1
// whose record is VOB-resident.
//
// The input: byte 0 the tracing switch (bit 0) and the routine (bits 1 to 3: the mkbranch,
// checkout, checkin and checkin-with-names gets, the record store); byte 1 the entry's kind (one
// of the payload kinds when bit 7 is clear, else the byte itself); the rest the payload bytes,
// or for the record store the part's XDR form.  Every call must leave the database's digest as
// it was and no transaction open; a get's refusal fills no output and hands nothing over; the
// record store runs in a write transaction the target aborts, as the replay does on failure.
// The sanitizer's leak check sees what a call left behind.
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../vobdb_setup.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_db.h"

namespace {

constexpr vob_feature_level_t kLevel = 4;
constexpr vob_oplog_op_t kKinds[] = {33, 139, 170, 36, 113, 134, 171, 175, 38, 172, 39, 173, 37};

tbs_oid_t oid_of(uint8_t n) {
  tbs_oid_t o{};
  memset(&o, n, sizeof o);
  return o;
}

qlbench::VobdbSetup &setup() {
  static qlbench::VobdbSetup *p = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup(kLevel);
    auto g = s.db.lock();
    const vob_mtype_t mtypes[] = {5, 14, 8, 11, 8, 8, 2, 2};
    uint8_t n = 0xa1;
    for (const vob_mtype_t m : mtypes) {
      vobdb::Object o;
      o.mtype = m;
      o.oid = oid_of(n++);
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
    }
    vobdb::Object d;
    d.mtype = 9;
    d.oid = oid_of(0xb1);
    db_dbid_t dobj = 0;
    s.vob->create(d, &dobj, true);
    vobdb::Vob::CrRecord rec;
    rec.oids = {d.oid};
    rec.dos = {dobj};
    rec.has_data = true;
    rec.data = "packed";
    s.vob->cr_records[9000] = rec;
    s.vob->do_records[dobj].record = 9000;
    return &s;
  }();
  return *p;
}

uint64_t digest(qlbench::VobdbSetup &s) {
  auto g = s.db.lock();
  return s.vob->digest();
}

// Byte patterns the outputs start with: a refusal must leave them so.
constexpr uint8_t kUnset = 0x5c;
template <typename T>
void unset(T *v) {
  memset(static_cast<void *>(v), kUnset, sizeof *v);
}
template <typename T>
bool is_unset(const T &v) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
  for (size_t i = 0; i < sizeof v; ++i)
    if (b[i] != kUnset) return false;
  return true;
}

void get_mkbranch(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t elem, brtype, from;
  tbs_oid_t branch, zero;
  tbs_fstat_db_t bf, zf;
  int master;
  unset(&elem), unset(&brtype), unset(&from), unset(&branch), unset(&zero), unset(&bf),
      unset(&zf), unset(&master);
  vob_oplog_data_t payload{};
  const tbs_status_t st =
      oplog_get_mkbranch(h, &elem, &branch, &brtype, &from, &zero, &bf, &zf, &master, e, &payload);
  if (st != 0) {
    if (!is_unset(elem) || !is_unset(branch) || !is_unset(master)) abort();
    return;
  }
  if (master != 0 && master != 1) abort();
  vob_oplog_data_t *held = &payload;
  (void)oplog_decode_free(&held);
}

void get_checkout(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_oid_t ckout;
  tbs_fstat_db_t vf;
  tbs_dbid_t branch, pred;
  uint32_t pred_num;
  const char *host, *pname;
  tbs_uuid_t view;
  int reserve, pending, not_master;
  unset(&ckout), unset(&vf), unset(&branch), unset(&pred), unset(&pred_num), unset(&host),
      unset(&pname), unset(&view), unset(&reserve), unset(&pending), unset(&not_master);
  vob_oplog_data_t payload{};
  const tbs_status_t st = oplog_get_checkout(h, &ckout, &vf, &branch, &pred, &pred_num, &host,
                                             &pname, &view, &reserve, &pending, &not_master, e,
                                             &payload);
  if (st != 0) {
    if (!is_unset(ckout) || !is_unset(branch) || !is_unset(host) || !is_unset(reserve)) abort();
    return;
  }
  // The texts point into the payload: read them before it goes.
  if (host != nullptr) (void)strlen(host);
  if (pname != nullptr) (void)strlen(pname);
  if (pending != 0 && e->op != 175) abort();
  vob_oplog_data_t *held = &payload;
  (void)oplog_decode_free(&held);
}

void get_checkin(vobh_t h, const vob_oplog_ent_t *e, bool names) {
  tbs_oid_t ckout, ver;
  tbs_fstat_db_t vf;
  uint32_t num;
  int32_t count;
  char **texts;
  tbs_dbid_t *dirs;
  unset(&ckout), unset(&ver), unset(&vf), unset(&num), unset(&count), unset(&texts),
      unset(&dirs);
  vob_oplog_data_t payload{};
  vob_oplog_data_t *decoded = reinterpret_cast<vob_oplog_data_t *>(1);
  const tbs_status_t st =
      names ? oplog_get_checkin_do(h, &ckout, &ver, &vf, &num, &count, &texts, &dirs, e, &payload,
                                   &decoded)
            : oplog_get_checkin(h, &ckout, &ver, &vf, &num, e, &payload, &decoded);
  if (st != 0) {
    if (decoded != nullptr || !is_unset(ckout) || !is_unset(num) || !is_unset(dirs)) abort();
    return;
  }
  if (decoded != &payload) abort();
  if (names) {
    for (int32_t i = 0; i < count; ++i)
      if (texts[i] != nullptr) (void)strlen(texts[i]);
    stg_free(dirs);
  }
  (void)oplog_decode_free(&decoded);
}

void store_cr(vobh_t h, const uint8_t *bytes, size_t size) {
  vob_oplog_cr_t part{};
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(bytes)), u_int(size),
                XDR_DECODE);
  const bool decoded = xdr_vob_oplog_cr_t(&x, &part, 0) != 0;
  xdr_destroy(&x);
  if (decoded) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) != 0) abort();
    vob_cr_h_t cr = 5;
    int32_t counter = 0;
    const tbs_status_t st = oplog_store_cr(&part, h, &cr, &counter);
    if ((st != 0) != (cr == 0)) abort();
    (void)map_db_abort_trans(h, &dbh);
  }
  XDR f{};
  f.x_op = XDR_FREE;
  (void)xdr_vob_oplog_cr_t(&f, &part, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  qlbench::VobdbSetup &s = setup();
  const bool traced = (data[0] & 1) != 0;
  imsg_set_trace_subsys(traced ? "vob/oplog" : "");
  imsg_set_trace_verbosity(traced ? 1 : 0);
  const int routine = ((data[0] >> 1) & 7) % 5;
  vob_oplog_ent_t entry{};
  entry.op = (data[1] & 0x80) != 0 ? vob_oplog_op_t(data[1])
                                   : kKinds[data[1] % (sizeof kKinds / sizeof kKinds[0])];
  std::vector<char> payload(data + 2, data + size);
  entry.payload_length = payload.size();
  entry.payload = payload.data();
  const uint64_t before = digest(s);
  switch (routine) {
    case 0: get_mkbranch(s.vobh, &entry); break;
    case 1: get_checkout(s.vobh, &entry); break;
    case 2: get_checkin(s.vobh, &entry, false); break;
    case 3: get_checkin(s.vobh, &entry, true); break;
    default: store_cr(s.vobh, data + 2, size - 2); break;
  }
  imsg_set_trace_verbosity(0);
  if (map_db_trans_in_progress(s.vobh) != 0) abort();
  if (digest(s) != before) abort();
  if (s.db.server().requests().size() > 4096) s.db.server().clear_requests();
  return 0;
}
