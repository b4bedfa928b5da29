// A database made by the stand-in's load program: the program leaves "vobdb.load" in the
// directory it made, naming the database that was dumped; the first open of the new pathname
// takes a copy of that database as it stood at its last commit (an open transaction's changes
// are not in it), with the next generation number and the schema the load was asked for.
#include <sys/stat.h>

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

namespace {

// The load file in the directory a pathname names: its text and a mark that tells one file
// from another; false when there is none.
bool read_load_file(const std::string &pathname, std::string *text, std::string *mark) {
  std::string dir;
  if (host_to_linux_path(host_utf16(pathname).c_str(), &dir) != 0) return false;
  const std::string file = dir + "/" + dumpload::kLoadName;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text->assign(dumpload::kMaxFile + 1, '\0');
  in.read(text->data(), std::streamsize(text->size()));
  text->resize(size_t(in.gcount()));
  *mark = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return true;
}

}  // namespace

Vob *Model::load_marked(const std::string &pathname) {
  Vob *known = vob(pathname);
  std::string text, mark;
  if (!read_load_file(pathname, &text, &mark)) return known;
  if (known != nullptr && known->load_mark == mark) return known;
  dumpload::HandOver h;
  if (!dumpload::read_load(text, &h)) return known;
  Vob *source = vob(h.source);
  if (source == nullptr) source = known;
  if (source == nullptr) return nullptr;
  std::unique_ptr<Vob> copy = source->committed_copy(pathname);
  if (h.has_schema) copy->schema_version = h.schema;
  copy->load_mark = mark;
  if (known != nullptr) {
    // In place: the opens of the pathname keep pointing at its database.
    *known = *copy;
    return known;
  }
  Vob &slot = add_vob(pathname, copy->feature_level());
  slot = *copy;
  return &slot;
}

}  // namespace vobdb
