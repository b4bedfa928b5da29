// libFuzzer target of the config spec language.  An input is a config spec, written to the file
// "spec" of an otherwise empty working directory and parsed with cfs_parse (then cfs_free) in
// the C locale and in a UTF-8 one; the open-file limit is lowered to 64, so that a spec that
// includes itself ends after a few dozen levels.  A spec with two include directives that name
// itself reads itself 2^depth times (includes have no depth limit of their own), so an input
// holding the word "include" more than once is not parsed.  An input whose first byte is 0x01 drives the
// input stack instead: its second byte is the length of the text of the file "m" that follows,
// (its low 7 bits; the top bit chooses the UTF-8 locale over C), and the bytes after that text
// are a program of mf_io_* calls (push, unput, include, reads of bytes and wide characters,
// positions).  Run with -close_fd_mask=3: parses print their errors.
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "cm/cfs.h"
#include "cm/mf_io.h"
#include "cfs_fuzz_root.h"
#include "ks/list.h"
#include "ks/stg.h"

namespace {

void setup() { qlfuzz::cfs_world("ql_cfs_parse_fuzz", true); }

void write(const char *name, const uint8_t *data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

// The times the word include (any case) stands in the input.
int includes(const uint8_t *data, size_t size) {
  static const char kWord[] = "include";
  const size_t n = sizeof kWord - 1;
  int count = 0;
  for (size_t i = 0; i + n <= size; ++i) {
    size_t k = 0;
    while (k < n && (data[i + k] | 0x20) == kWord[k]) ++k;
    count += k == n;
  }
  return count;
}

void parse_in(const char *locale) {
  if (setlocale(LC_ALL, locale) == nullptr) return;
  const tbs_uuid_t view{};
  cfs_t *cfs = nullptr;
  if (cfs_parse("spec", &view, &cfs) == 0) cfs_free(&cfs);
}

// The input stack's program: one byte chooses the call, the next bytes its arguments.
void drive(const uint8_t *p, const uint8_t *end) {
  static const char *const kNames[] = {"m", "inc", "d", "missing"};
  auto next = [&]() -> unsigned { return p < end ? *p++ : 0u; };
  while (p < end) {
    const unsigned op = next();
    switch (op % 9) {
      case 0:
        for (unsigned n = next(); n > 0 && mf_io_input() != 0; --n) {
        }
        break;
      case 1:
        mf_io_unput(int(next()));
        break;
      case 2: {
        const size_t want = next() % 32;
        const size_t n = std::min<size_t>(want, size_t(end - p));
        std::string text(reinterpret_cast<const char *>(p), n);
        p += n;
        mf_io_push_str(text.c_str());
        break;
      }
      case 3: {
        const unsigned a = next();
        mf_io_push_file(kNames[a % 4], int((a >> 2) & 1), int((a >> 3) % 5));
        break;
      }
      case 4:
        mf_io_get_wc();
        break;
      case 5: {
        const unsigned lo = next();
        mf_io_unput_wc(char16_t(lo | (next() << 8)));
        break;
      }
      case 6: {
        char16_t buf[16];
        mf_io_get_wstring_line(buf, int(next() % 17));
        break;
      }
      case 7:
        mf_io_set_spos_column(int(next()) - 128);
        (void)mf_io_spos_line();
        (void)mf_io_spos_column();
        break;
      case 8:
        mf_io_push_artificial_newline_in_new_include_file();
        break;
    }
  }
}

void stack_program(const uint8_t *data, size_t size) {
  const size_t len = size > 0 ? std::min<size_t>(data[0] & 0x7f, size - 1) : 0;
  write("m", data + 1, len);
  static const bool made = [] {
    static const uint8_t kInc[] = "inc line\nsecond";
    write("inc", kInc, sizeof kInc - 1);
    mkdir("d", 0755);
    return true;
  }();
  (void)made;
  list_hdr_t *names = list_create(STG_AREA_HEAP, 0);
  list_append(names, const_cast<char *>("m"));
  if (mf_io_init(names, nullptr, nullptr, nullptr, 0, 0) == 0) drive(data + 1 + len, data + size);
  mf_io_term();
  list_destroy(names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size > 0 && data[0] == 0x01) {
    setlocale(LC_ALL, size > 1 && (data[1] & 0x80) ? "C.UTF-8" : "C");
    stack_program(data + 1, size - 1);
  } else if (includes(data, size) <= 1) {
    write("spec", data, size);
    parse_in("C");
    parse_in("C.UTF-8");
  }
  setlocale(LC_ALL, "C");
  return 0;
}
