/*
 * Answers the VOB information and pool map commands from a model's list of VOBs. The constructor
 * registers one handler for both codes; it uses up scripted answers first, then searches the list
 * by pathname, identifier or position and copies the result into the client's own buffers. Records
 * are read whole, changed locally and written back last, so a refused request leaves the data
 * buffer as it came. One lock covers scripts and model while a request is answered.
 */
#include "testbed/dezo_vobs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "vob/session/mfs.h"

namespace testbed {
namespace {

std::vector<uint8_t> &buffer(DezoCall &call, uint32_t handle) {
  // Emptied at each call, so a missing handle reads as no bytes and takes none.
  static thread_local std::vector<uint8_t> none;
  none.clear();
  auto it = call.buffers.find(handle);
  return it != call.buffers.end() ? it->second : none;
}

template <class T>
bool read_data(DezoCall &call, T *out) {
  auto &d = buffer(call, call.block[9]);
  if (d.size() < sizeof(T)) return false;
  std::memcpy(out, d.data(), sizeof(T));
  return true;
}

template <class T>
void write_data(DezoCall &call, const T &value) {
  auto &d = buffer(call, call.block[9]);
  std::memcpy(d.data(), &value, std::min(d.size(), sizeof(T)));
}

std::string text(DezoCall &call, uint32_t addr, uint32_t length) {
  auto &b = buffer(call, addr);
  return std::string(reinterpret_cast<const char *>(b.data()), std::min<size_t>(length, b.size()));
}

void fill(DezoCall &call, mfs_cstring_t *cs, const std::string &t) {
  // Handle 0 skips the text. The length is the full one even when the copy was cut, and it reaches
  // the client only if the caller writes the record back.
  if (cs->addr == 0) return;
  auto &b = buffer(call, cs->addr);
  std::memcpy(b.data(), t.data(), std::min(b.size(), t.size()));
  if (t.size() < b.size()) b[t.size()] = 0;
  cs->length = uint32_t(t.size());
}

bool under(const std::string &path, const std::string &root) {
  // An empty root would be a prefix of every path, so a VOB without a root is not found by
  // pathname.
  if (root.empty() || path.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i)
    if (std::tolower(uint8_t(path[i])) != std::tolower(uint8_t(root[i]))) return false;
  return path.size() == root.size() || path[root.size()] == '\\' || path[root.size()] == '/';
}

void answer_vob(DezoCall &call, mfs_vobinfo_t *rec, const DezoVob &v) {
  fill(call, &rec->tag, v.tag);
  fill(call, &rec->stg, v.stg_path);
  fill(call, &rec->host, v.host);
  fill(call, &rec->local, v.host_path);
  rec->vob_oid = v.vob_oid;
  rec->replica_uuid = v.replica_uuid;
}

}  // namespace

DezoVobs::DezoVobs(DezoDriver &driver) {
  // The driver keeps one handler a code, so the object constructed last on a driver answers these
  // two.
  for (uint32_t code : {uint32_t(MFS_CMD_GET_VOBINFO), uint32_t(MFS_CMD_GET_POOLMAPS)})
    driver.on(code, [this](DezoCall &call) { return handle(call); });
}

void DezoVobs::script(uint32_t code, int calls, uint32_t win, uint32_t result) {
  std::lock_guard<std::mutex> hold(lock_);
  scripts_[code].push_back({calls, win, result});
}

uint32_t DezoVobs::handle(DezoCall &call) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t code = call.block[0];
  auto sc = scripts_.find(code);
  if (sc != scripts_.end() && !sc->second.empty()) {
    Script &s = sc->second.front();
    // Taken before the erase, which ends the entry s refers to.
    const uint32_t win = s.win, result = s.result;
    if (--s.calls <= 0) sc->second.erase(sc->second.begin());
    call.status = win;
    return win != 0 ? 0 : result;
  }
  return code == MFS_CMD_GET_VOBINFO ? vobinfo(call) : poolmaps(call);
}

uint32_t DezoVobs::vobinfo(DezoCall &call) {
  mfs_vobinfo_t rec;
  if (!read_data(call, &rec)) return 1072;
  const DezoVob *found = nullptr;
  switch (rec.kind) {
    case MFS_VOBINFO_BY_PNAME: {
      const std::string path = text(call, rec.pname_addr, rec.pname_len);
      // There is no break, so the last matching VOB in the list wins; where roots nest, the inner
      // one must come later.
      for (const DezoVob &v : model_.vobs)
        if (under(path, v.root)) found = &v;
      if (found == nullptr) return model_.not_found;
      answer_vob(call, &rec, *found);
      break;
    }
    case MFS_VOBINFO_BY_REPLICA:
    case MFS_VOBINFO_BY_VOB: {
      auto &id = buffer(call, rec.pname_addr);
      // The buffer holds the raw 16-byte identifier, and a shorter one is refused because the
      // comparison reads all 16.
      if (id.size() < 16) return 1072;
      for (const DezoVob &v : model_.vobs) {
        const void *mine = rec.kind == MFS_VOBINFO_BY_VOB ? static_cast<const void *>(&v.vob_oid)
                                                          : &v.replica_uuid;
        if (std::memcmp(id.data(), mine, 16) == 0) found = &v;
      }
      if (found == nullptr) return 1052;
      // Only the tag and value are filled for a look-up by identifier; the other fields return as
      // sent.
      fill(call, &rec.tag, found->tag);
      rec.value = found->value;
      break;
    }
    case MFS_VOBINFO_NEXT: {
      // Here pname_addr is a position, not a handle. With two VOBs, 0 and 1 answer them, each
      // returning the next position, and 2 gives walk_end.
      if (rec.pname_addr >= model_.vobs.size()) return model_.walk_end;
      answer_vob(call, &rec, model_.vobs[rec.pname_addr]);
      ++rec.pname_addr;
      break;
    }
    default:
      return 1072;
  }
  write_data(call, rec);
  return 0;
}

uint32_t DezoVobs::poolmaps(DezoCall &call) {
  mfs_poolmap_req_t rec;
  if (!read_data(call, &rec)) return 1072;
  const DezoVob *found = nullptr;
  for (const DezoVob &v : model_.vobs)
    if (std::memcmp(&v.replica_uuid, &rec.replica_uuid, 16) == 0) found = &v;
  if (found == nullptr) return model_.no_poolmaps;
  const uint32_t n = uint32_t(found->poolmaps.size());
  // A count of 0 asks how many maps there are, so the client can size its arrays for a second
  // request.
  if (rec.count == 0) {
    rec.count = n;
    write_data(call, rec);
    return 0;
  }
  auto &src = buffer(call, rec.source_addr);
  auto &tgt = buffer(call, rec.target_addr);
  // Counts the whole descriptors that fit in both arrays. If either handle is missing this is 0,
  // and the loop does not touch the shared empty vector.
  const uint32_t room = uint32_t(std::min(src.size(), tgt.size()) / sizeof(mfs_cstring_t));
  // With 3 maps, a count of 2 and room for 5, 2 pairs are filled.
  const uint32_t filled = std::min({n, rec.count, room});
  for (uint32_t i = 0; i < filled; ++i) {
    mfs_cstring_t s, t;
    std::memcpy(&s, src.data() + i * sizeof s, sizeof s);
    std::memcpy(&t, tgt.data() + i * sizeof t, sizeof t);
    // The text goes to the buffer its descriptor names; the descriptor's new length is then copied
    // back into the array.
    fill(call, &s, found->poolmaps[i].first);
    fill(call, &t, found->poolmaps[i].second);
    std::memcpy(src.data() + i * sizeof s, &s, sizeof s);
    std::memcpy(tgt.data() + i * sizeof t, &t, sizeof t);
  }
  // A nonzero forged_count changes only the number reported, not the pairs filled.
  rec.count = model_.forged_count != 0 ? model_.forged_count : filled;
  write_data(call, rec);
  return 0;
}

}  // namespace testbed
