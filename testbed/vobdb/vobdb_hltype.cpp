// The stand-in's hyperlink-type info: 141 stores the word, both texts and both occurrence
// rules of a hyperlink type (journaled), 142 answers them with each text cut to the size sent
// (its terminator included); an object that is not there answers 8, a type never written the
// empty info.
#include <algorithm>
#include <string>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

std::string cut(const std::string &text, size_t size) {
  return size == 0 ? std::string() : text.substr(0, std::min(text.size(), size - 1));
}

}  // namespace

void Vobdb::add_hltype() {
  handle<141>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr || vob->find(over.hlink_type) == nullptr) return;
    if ((back.status = vob->write_check()) != 0) return;
    vobdb::TypeRows::Hltype h;
    h.word = over.type_id;
    h.from_text = over.from_text != nullptr ? over.from_text : "";
    h.from_occurs = over.from_occurs;
    h.to_text = over.to_text != nullptr ? over.to_text : "";
    h.to_occurs = over.to_occurs;
    vob->journal_row(vob->types.hltypes, over.hlink_type);
    vob->types.hltypes[over.hlink_type] = h;
    back.status = 0;
  });
  handle<142>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr || vob->find(over.hlink_type) == nullptr) return;
    vobdb::TypeRows::Hltype h;
    if (auto it = vob->types.hltypes.find(over.hlink_type); it != vob->types.hltypes.end())
      h = it->second;
    back.type_id = arena.make(h.word);
    back.from_text = arena.text(cut(h.from_text, over.from_size));
    back.from_occurs = arena.make(vob_occurs_t(h.from_occurs));
    back.to_text = arena.text(cut(h.to_text, over.to_size));
    back.to_occurs = arena.make(vob_occurs_t(h.to_occurs));
    back.status = 0;
  });
}

}  // namespace testbed
