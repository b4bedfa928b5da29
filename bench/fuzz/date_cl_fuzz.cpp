// libFuzzer target of the typed-input parsers of the kernel services: any bytes as a date-time
// text (both parsers, every direction, every numeric layout), as a command line for the
// tokenizer (read with options, arguments and offsets), and as a command string for the
// parser's splitter.  Run with -close_fd_mask=2: the splitter reports bad strings on stderr.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ks/cl.h"
#include "ks/clp.h"
#include "ks/date.h"
#include "ks/stg.h"

namespace {

void dates(const char *text) {
  for (int direction : {0, 1, 2}) {
    int64_t t = 0;
    date_str_to_time2(text, direction, &t);
  }
  for (int layout = 0; layout <= 9; ++layout) {
    int64_t t = 0;
    if (date_numeric_str_to_time(layout, text, &t) == 1) date_fmt_token_numeric(layout, t);
  }
}

void tokens(const char *text) {
  int error = 0;
  cl_handle_t *h = cl_parse_line(text, &error);
  if (h == nullptr) return;
  int saved = cl_getoffset(h);
  for (int steps = 0; steps < 4096; ++steps) {
    char *long_name = nullptr;
    const int letter = cl_getopt_long(h, "ab:[xyz]c", &long_name);
    stg_free(long_name);
    if (letter == 0) {
      const char *word = cl_getarg(h);
      if (word == nullptr && cl_errno(h) == 0) break;
      cl_estr(h);
    }
    if (steps == 8) saved = cl_getoffset(h);
  }
  cl_setoffset(h, saved);
  cl_getopt(h, "abc");
  cl_destroy(&h);
}

void words(const char *text) {
  int count = 0;
  char **vector = nullptr;
  if (clp_parse_string(text, STG_AREA_HEAP, &count, &vector) != 0) return;
  char *joined = nullptr;
  if (clp_argv_to_string(count, vector, STG_AREA_HEAP, '^', &joined) == 0) stg_free(joined);
  for (int i = 0; i < count; ++i) stg_free(vector[i]);
  stg_free(vector);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);  // terminated copy
  dates(text.c_str());
  tokens(text.c_str());
  words(text.c_str());
  return 0;
}
