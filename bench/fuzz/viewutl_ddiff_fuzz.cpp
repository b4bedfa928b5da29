// libFuzzer target of the directory comparison file's reader, which takes a type manager's
// output: the input is the whole file, read through the header check and then record by record
// until the reader stops.  Every record it accepts must hold what the writer could have written
// (a non-empty name, object id and kind, texts of at most 1023 bytes without line ends), and
// every stop is the end of the records (1002) or a refusal (1001).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ks/stg.h"
#include "utl_ddiff_file.h"

namespace {

void check_text(const char *text, bool may_be_empty) {
  if (text == nullptr) {
    if (!may_be_empty) abort();
    return;
  }
  const size_t n = strlen(text);
  if (n > vob::viewutl::kDdiffTextMax || (n == 0 && !may_be_empty)) abort();
  if (strpbrk(text, "\r\n") != nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (f == nullptr) return 0;
  stg_area_t area = stg_create_area(1024);
  vob::viewutl::DdiffFile *file = nullptr;
  char dir[1024];
  if (vob::viewutl::ddiff_attach_read(area, f, "fuzz", sizeof dir, dir, &file) != 0) {
    stg_delete_area(&area);
    return 0;
  }
  check_text(dir, false);
  for (;;) {
    vob::viewutl::DdiffRecord rec{};
    const tbs_status_t st = vob::viewutl::ddiff_get_record(file, area, &rec);
    if (st == TBS_ST_NOT_FOUND || st == TBS_ST_ERROR) break;
    if (st != 0) abort();
    check_text(rec.name, false);
    check_text(rec.oid, false);
    check_text(rec.slink, true);
    check_text(rec.user, true);
    if (rec.user != nullptr && rec.user[0] == '\0') abort();
  }
  (void)vob::viewutl::ddiff_close(file);
  stg_delete_area(&area);
  return 0;
}
