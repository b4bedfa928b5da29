// The stand-in's cursor procedure: closing a scan.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_cursor() {
  handle<6>([this](const auto &over, auto &back, Arena &arena) {
    const db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    back.status = cursor != 0 && model_.close_cursor(cursor) ? 0 : 2;
    back.cursor = arena.make<db_rcursor_h_t>(0);
  });
}

}  // namespace testbed
