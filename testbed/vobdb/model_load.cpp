// A database made by the stand-in's load program: the program leaves "vobdb.load" in the
// directory it made, naming the database that was dumped; the first open of the new pathname
// takes a copy of that database as it stood at its last commit (an open transaction's changes
// are not in it), with the next generation number and the schema the load was asked for.
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/host.h"
#include "testbed/vobdb/dumpload/dumpfile.h"
#include "testbed/vobdb/model.h"

namespace vobdb {

std::unique_ptr<Vob> Vob::committed_copy(const std::string &pathname) {
  // Undo the open transaction on this database, copy it, and put it back as it was: the
  // journal's entries act on this object, so the whole state returns with them.
  const Vob saved = *this;
  for (auto &[session, trans] : trans_)
    for (auto it = trans.undo.rbegin(); it != trans.undo.rend(); ++it) (*it)();
  auto copy = std::make_unique<Vob>(*this);
  *this = saved;
  copy->pathname_ = pathname;
  copy->trans_.clear();
  copy->writer_ = -1;
  copy->locked_areas_.clear();
  copy->generation_ = next_generation_ != 0 ? next_generation_ : generation_ + 1;
  copy->next_generation_ = 0;
  return copy;
}

Vob *Model::load_marked(const std::string &pathname) {
  std::string dir;
  if (host_to_linux_path(host_utf16(pathname).c_str(), &dir) != 0) return nullptr;
  std::ifstream in(dir + "/" + dumpload::kLoadName, std::ios::binary);
  if (!in) return nullptr;
  std::string text(dumpload::kMaxFile + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  dumpload::HandOver h;
  if (!dumpload::read_load(text, &h)) return nullptr;
  Vob *source = vob(h.source);
  if (source == nullptr) return nullptr;
  std::unique_ptr<Vob> copy = source->committed_copy(pathname);
  if (h.has_schema) copy->schema_version = h.schema;
  Vob &slot = add_vob(pathname, copy->feature_level());
  slot = *copy;
  return &slot;
}

}  // namespace vobdb
