// The view server stand-in's model and its fixture builder.
#include "testbed/view/view_model.h"

#include <cstring>
#include <fstream>

namespace testbed {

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

View *ViewModel::find_or_adopt(const tbs_uuid_t &uuid) {
  if (View *v = find(uuid)) return v;
  for (auto it = unseeded_.begin(); it != unseeded_.end(); ++it) {
    std::ifstream in(it->first + "/.view");
    std::string line1, line2;
    tbs_uuid_t named{};
    if (!std::getline(in, line1) || !std::getline(in, line2) ||
        tbs_str_to_uuid(line2.c_str(), &named) != 0 || !tbs_uuid_eq(&named, &uuid))
      continue;
    View v;
    v.uuid = uuid;
    v.host_path = it->second;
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
  ViewObject &d = object(dir);
  const uint32_t n = uint32_t(d.entries.size() + 1);
  d.entries.push_back({name, n, int32_t(n), fh});
  return *this;
}

}  // namespace testbed

namespace testbed {

ViewLoaded *ViewSnapshot::find(const std::string &dir_pathname, const std::string &name) {
  for (ViewLoaded &l : loaded)
    if (l.dir_pathname == dir_pathname && l.name == name) return &l;
  return nullptr;
}

ViewLoaded *ViewSnapshot::find(const std::string &pathname) {
  for (ViewLoaded &l : loaded)
    if (pathname == l.dir_pathname + "/" + l.name || pathname == l.dir_pathname + "\\" + l.name ||
        (l.name.empty() && pathname == l.dir_pathname))  // a VOB root by its own pathname
      return &l;
  return nullptr;
}

}  // namespace testbed
