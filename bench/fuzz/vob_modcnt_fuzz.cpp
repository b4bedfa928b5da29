// libFuzzer target of an activity's per-VOB change-set counts ("ACT_VOB_MODCNT"), text any
// replica may write: the input's text is stored as the variable of one activity of an
// in-process stand-in's lightweight process VOB, then read by act_get_vob_modcnts, rewritten
// by a counted change-set addition and by act_drop_vob_modcnt.  The first byte picks the
// operations and whether the variable is set at all; in the text, bytes 1 to 4 stand for the
// oid texts of the VOB, of the component root the addition names, of the VOB's root directory
// element and of the null oid, so that inputs reach the lines the operations match.
//
// Every read that succeeds gives one entry per line with the line's count, and a read of a
// text with a line lacking "=" is refused; a counted addition that succeeds leaves the
// component's line with the new count at a line start; a refused write leaves the variable,
// the list and the count as they were; no transaction stays open.  The sanitizers see any
// write past a buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../vobdb_setup.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/act_w.h"
#include "vob/object/event.h"
#include "vob/session/map_db.h"

namespace {

constexpr vob_mtype_t kMtypeElement = 2, kMtypeHlink = 10, kMtypeActivity = 28;
constexpr uint32_t kProcessVob = 0x20000, kLightweight = 0x100000;
constexpr const char kVar[] = "ACT_VOB_MODCNT";

struct World {
  qlbench::VobdbSetup *s = nullptr;
  tbs_dbid_t activity = 0, hlink = 0, crd = 0;
  tbs_oid_t vob_oid{}, crd_oid{};
  std::string texts[4];  // the VOB's, the component root's, the root element's, the null oid's
};

std::string text_of(const tbs_oid_t &oid) {
  char buf[64] = "";
  return tbs_oid_to_str(&oid, buf);
}

World &world() {
  static World w = [] {
    World out;
    out.s = &qlbench::vobdb_setup(8);
    qlbench::VobdbSetup &s = *out.s;
    auto g = s.db.lock();
    s.vob->modify(s.vob->vob_object(),
                  [](vobdb::Object &o) { o.flags |= kProcessVob | kLightweight; }, true);
    vobdb::Fixture fixture(*s.vob);
    const db_dbid_t root = fixture.object(kMtypeElement);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(2, root);
    s.vob->end_trans();
    out.activity = tbs_dbid_t(fixture.object(kMtypeActivity));
    out.hlink = tbs_dbid_t(fixture.object(kMtypeHlink));
    out.crd = tbs_dbid_t(fixture.object(kMtypeElement));
    s.vob->activities.records[db_dbid_t(out.activity)] = {};
    out.vob_oid = s.vob_oid;
    out.crd_oid = s.vob->find(db_dbid_t(out.crd))->oid;
    out.texts[0] = text_of(out.vob_oid);
    out.texts[1] = text_of(out.crd_oid);
    out.texts[2] = text_of(s.vob->find(root)->oid);
    out.texts[3] = text_of(tbs_oid_t{});
    return out;
  }();
  return w;
}

// What the writes may change: the variable (present or not), the list and the count.
struct State {
  bool present = false;
  std::string text;
  std::vector<vob_timeline_t> list;
  uint32_t count = 0;
  bool operator==(const State &o) const {
    if (present != o.present || text != o.text || count != o.count ||
        list.size() != o.list.size())
      return false;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].time != o.list[i].time || list[i].kind != o.list[i].kind ||
          list[i].obj_dbid != o.list[i].obj_dbid)
        return false;
    return true;
  }
};

State state_of(World &w) {
  State st;
  auto g = w.s->db.lock();
  for (const auto &v : w.s->db.reads().process_vars[db_dbid_t(w.activity)])
    if (v.name == kVar) {
      st.present = true;
      st.text = v.value;
    }
  st.list = w.s->vob->activities.timelines[db_dbid_t(w.activity)];
  st.count = w.s->vob->activities.records[db_dbid_t(w.activity)].modcnt;
  return st;
}

// The variable set to `text` (or removed), the list emptied and the count 0.
void seed(World &w, bool present, const std::string &text) {
  auto g = w.s->db.lock();
  auto &vars = w.s->db.reads().process_vars[db_dbid_t(w.activity)];
  vars.clear();
  if (present) {
    vobdb::ReadLists::ProcessVar v;
    v.name = kVar;
    v.kind = 1;
    v.value = text;
    vars.push_back(v);
  }
  w.s->vob->activities.timelines[db_dbid_t(w.activity)].clear();
  w.s->vob->activities.records[db_dbid_t(w.activity)].modcnt = 0;
}

// The lines of `text` as the variable holds them: split at "\n", a last line without one
// counted too.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool at_line_start(const std::string &text, const std::string &line) {
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, line.size(), line) == 0) return true;
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return false;
}

void read_counts(World &w, const std::string &text, bool present) {
  tbs_oid_t *crds = nullptr, *vobs = nullptr;
  uint32_t *counts = nullptr;
  int32_t n = -1;
  const tbs_status_t st =
      act_get_vob_modcnts(w.s->vobh, w.activity, STG_AREA_HEAP, &crds, &vobs, &counts, &n);
  if (map_db_trans_in_progress(w.s->vobh) != 0) abort();
  const std::vector<std::string> lines = lines_of(text);
  bool without_eq = false;
  for (const std::string &l : lines) without_eq = without_eq || l.find('=') == std::string::npos;
  if (st == 0) {
    if (without_eq) abort();
    if (n != (present ? int32_t(lines.size()) : 0)) abort();
    if (n > 0 && (crds == nullptr || vobs == nullptr || counts == nullptr)) abort();
    for (int32_t i = 0; i < n; ++i) {
      // Each count is the decimal number behind its line's last "=".
      const std::string &l = lines[size_t(i)];
      if (strtoull(l.c_str() + l.rfind('=') + 1, nullptr, 10) != counts[i]) abort();
    }
  } else if (n != 0 || crds != nullptr || vobs != nullptr || counts != nullptr) {
    abort();
  }
  stg_free(crds);
  stg_free(vobs);
  stg_free(counts);
}

void counted_add(World &w, vob_event_info_t *ev) {
  const State before = state_of(w);
  const tbs_status_t st =
      act_cset_add_ent(w.s->vobh, w.activity, 1, w.hlink, w.s->vobh, w.crd, 0, ev, nullptr);
  if (map_db_trans_in_progress(w.s->vobh) != 0) abort();
  const State after = state_of(w);
  if (st != 0) {
    if (!(after == before)) abort();
    return;
  }
  // The component's line carries the new count.
  const std::string line = w.texts[1] + ";" + w.texts[0] + "=" + std::to_string(after.count) + "\n";
  if (after.count != before.count + 1 || !after.present || !at_line_start(after.text, line) ||
      after.list.size() != 1)
    abort();
}

void drop(World &w, vob_event_info_t *ev, bool with_crd) {
  const State before = state_of(w);
  const tbs_status_t st = act_drop_vob_modcnt(w.s->vobh, w.activity, &w.vob_oid,
                                              with_crd ? &w.crd_oid : nullptr, ev);
  if (map_db_trans_in_progress(w.s->vobh) != 0) abort();
  const State after = state_of(w);
  if (st != 0 || after.text == before.text) {
    if (!(after == before)) abort();
    return;
  }
  // One whole line went, the rest stays in order.
  if (!after.present || after.text.size() >= before.text.size() ||
      after.list.size() != before.list.size() || after.count != before.count)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  World &w = world();
  const uint8_t pick = data[0];
  const bool traced = (pick & 0x80) != 0;
  imsg_set_trace_subsys(traced ? "vob/activity" : "");
  imsg_set_trace_verbosity(traced ? 1 : 0);
  std::string text;
  for (size_t i = 1; i < size; ++i) {
    const uint8_t c = data[i];
    if (c >= 1 && c <= 4)
      text += w.texts[c - 1];
    else
      text += char(c);
  }
  // The stand-in stores the variable as a C string: nothing past a NUL reaches it.
  text = text.substr(0, text.find('\0'));
  const bool present = (pick & 0x01) == 0;
  vob_event_info_t ev{};
  (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &ev);
  seed(w, present, text);
  if ((pick & 0x02) == 0) read_counts(w, text, present);
  if ((pick & 0x04) == 0) counted_add(w, &ev);
  if ((pick & 0x08) == 0) drop(w, &ev, (pick & 0x10) == 0);
  if ((pick & 0x20) == 0) read_counts(w, state_of(w).text, state_of(w).present);
  (void)event_info_free(nullptr, &ev);
  if (w.s->db.server().requests().size() > 4096) w.s->db.server().clear_requests();
  return 0;
}
