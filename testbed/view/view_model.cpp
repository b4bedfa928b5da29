// The view server stand-in's model and its fixture builder.
#include "testbed/view/view_model.h"

#include <cstring>
#include <fstream>

namespace testbed {

// A view with a known uuid is replaced in place, so its address stays the same. A new one is
// appended, which may move the others: pointers from earlier find or add calls, the fixture's
// current view among them, must be fetched again after that.
View &ViewModel::add(View view) {
  for (View &v : views_) {
    if (tbs_uuid_eq(&v.uuid, &view.uuid)) {
      v = std::move(view);
      return v;
    }
  }
  views_.push_back(std::move(view));
  return views_.back();
}

View *ViewModel::find(const tbs_uuid_t &uuid) {
  for (View &v : views_)
    if (tbs_uuid_eq(&v.uuid, &uuid)) return &v;
  return nullptr;
}

const View *ViewModel::find(const tbs_uuid_t &uuid) const {
  for (const View &v : views_)
    if (tbs_uuid_eq(&v.uuid, &uuid)) return &v;
  return nullptr;
}

void ViewModel::unseeded(const std::string &native_dir, const std::string &host_path) {
  unseeded_.emplace_back(native_dir, host_path);
}

// A view already in the model wins without any file being read. Otherwise each unseeded storage's
// ".view" is read anew, and its second line must be the wanted uuid.
View *ViewModel::find_or_adopt(const tbs_uuid_t &uuid) {
  if (View *v = find(uuid)) return v;
  for (auto it = unseeded_.begin(); it != unseeded_.end(); ++it) {
    std::ifstream in(it->first + "/.view");
    std::string line1, line2;
    tbs_uuid_t named{};
    // A storage whose file is missing, too short or names another uuid is passed over but stays
    // listed, so a later call tries it again.
    if (!std::getline(in, line1) || !std::getline(in, line2) ||
        tbs_str_to_uuid(line2.c_str(), &named) != 0 || !tbs_uuid_eq(&named, &uuid))
      continue;
    View v;
    v.uuid = uuid;
    v.host_path = it->second;
    // The host path has been copied by now, and the loop is left right after, as the erase
    // invalidates `it`.
    unseeded_.erase(it);
    return &add(std::move(v));
  }
  return nullptr;
}

ViewObject *ViewModel::object(View &view, const view_fhandle_t &fh) {
  for (ViewObject &o : view.objects)
    if (std::memcmp(&o.fhandle, &fh, sizeof fh) == 0) return &o;
  return nullptr;
}

ViewObject *ViewModel::by_oid(View &view, const tbs_uuid_t &oid) {
  for (ViewObject &o : view.objects)
    if (std::memcmp(&o.vstat.obj_oid, &oid, sizeof oid) == 0) return &o;
  return nullptr;
}

ViewFixture &ViewFixture::view(const tbs_uuid_t &uuid, const std::string &host_path) {
  View v;
  v.uuid = uuid;
  v.host_path = host_path;
  current_ = &model_.add(std::move(v));
  return *this;
}

ViewFixture &ViewFixture::protocol(uint32_t level) {
  current_->protocol = level;
  return *this;
}

ViewFixture &ViewFixture::prop(int32_t number, uint32_t value) {
  current_->props[number] = value;
  return *this;
}

// Finds or makes the object. A reference from it holds until the next object is appended to the
// view.
ViewObject &ViewFixture::object(const view_fhandle_t &fh) {
  if (ViewObject *o = ViewModel::object(*current_, fh)) return *o;
  ViewObject o;
  o.fhandle = fh;
  current_->objects.push_back(o);
  return current_->objects.back();
}

ViewFixture &ViewFixture::dir(const view_fhandle_t &fh, const std::vector<std::string> &names) {
  ViewObject &o = object(fh);
  o.vstat.fstat.type = 2;
  o.vstat.fstat.usid = CREDUTL_SID_NOBODY;
  o.vstat.fstat.gsid = CREDUTL_SID_NOBODY;
  o.entries.clear();
  // The names {"x", "y"} get file numbers and offsets 1 and 2. Their handles stay at the default,
  // so they lead to no object made for them.
  for (size_t i = 0; i < names.size(); ++i)
    o.entries.push_back({names[i], uint32_t(i + 1), int32_t(i + 1), {}});
  return *this;
}

ViewFixture &ViewFixture::text(const view_fhandle_t &fh, const std::string &key,
                               const std::string &value) {
  object(fh).texts[key] = value;
  return *this;
}

}  // namespace testbed

namespace testbed {

ViewFixture &ViewFixture::file(const view_fhandle_t &dir, const std::string &name,
                               const view_fhandle_t &fh, const view_vstat_t &vstat) {
  object(dir);  // made first: a later object must not move it
  object(fh).vstat = vstat;
  // Fetched again rather than kept from the first call, since making `fh` may have moved the
  // directory.
  ViewObject &d = object(dir);
  const uint32_t n = uint32_t(d.entries.size() + 1);
  d.entries.push_back({name, n, int32_t(n), fh});
  return *this;
}

}  // namespace testbed

namespace testbed {

namespace {

// The zero byte between the parts keeps pairs apart that would join to the same text, such as "a"
// with "bc" and "ab" with "c".
std::string loaded_key(const std::string &dir_pathname, const std::string &name) {
  std::string k = dir_pathname;
  k += '\0';
  return k += name;
}

}  // namespace

// Brings the index up to date at the least cost: with 3 entries indexed and 2 appended, just
// positions 3 and 4 are added. A shorter list, or another key at the last indexed position, starts
// it over.
void ViewSnapshot::sync_index() {
  if (indexed_ > loaded.size() ||
      (indexed_ > 0 &&
       loaded_key(loaded[indexed_ - 1].dir_pathname, loaded[indexed_ - 1].name) != last_key_))
    indexed_ = 0;
  if (indexed_ == 0) index_.clear();
  // emplace keeps an existing key, so the first of equal entries is the one found.
  for (; indexed_ < loaded.size(); ++indexed_)
    index_.emplace(loaded_key(loaded[indexed_].dir_pathname, loaded[indexed_].name), indexed_);
  if (indexed_ > 0)
    last_key_ = loaded_key(loaded[indexed_ - 1].dir_pathname, loaded[indexed_ - 1].name);
}

ViewLoaded *ViewSnapshot::find(const std::string &dir_pathname, const std::string &name) {
  const std::string k = loaded_key(dir_pathname, name);
  // A hit whose entry no longer matches forces a rebuild, and the second pass searches the fresh
  // index. A miss returns at once without rebuilding, which is why renamed() must be called after
  // a change in place.
  for (int pass = 0; pass < 2; ++pass) {
    sync_index();
    auto it = index_.find(k);
    if (it == index_.end()) return nullptr;
    ViewLoaded &l = loaded[it->second];
    if (l.dir_pathname == dir_pathname && l.name == name) return &l;
    indexed_ = 0;  // an entry changed in place: index anew
  }
  return nullptr;
}

ViewLoaded *ViewSnapshot::find(const std::string &pathname) {
  // Either separator counts, whichever comes last: "/v/d/x" is tried as "/v/d" with "x", then as a
  // directory "/v/d/x" with an empty name.
  const size_t cut = pathname.find_last_of("/\\");
  if (cut != std::string::npos)
    if (ViewLoaded *l = find(pathname.substr(0, cut), pathname.substr(cut + 1))) return l;
  return find(pathname, "");  // a VOB root by its own pathname
}

}  // namespace testbed
