// libFuzzer target of the message catalogue reader: any bytes as a catalogue, read in both
// load modes, then looked up.  Every answer must be a terminated text inside the catalogue or
// the default.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "msgcat_priv.h"

namespace {

class memory_source : public ks::msgcat_source {
 public:
  memory_source(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  int64_t size() const override { return int64_t(size_); }
  bool read_at(int64_t offset, void *buf, size_t n) override {
    if (closed_ || offset < 0 || uint64_t(offset) > size_ || n > size_ - size_t(offset))
      return false;
    memcpy(buf, data_ + offset, n);
    return true;
  }
  void close() override { closed_ = true; }

 private:
  const uint8_t *data_;
  size_t size_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char kDefault[] = "default";
  for (int mode : {ks::MSGCAT_LOAD_LAZY, ks::MSGCAT_LOAD_ALL}) {
    ks::msgcat_catd_t cat =
        ks::msgcat_read(std::make_unique<memory_source>(data, size), "fuzz.cat", mode);
    for (int set = -1; set <= 12; ++set) {
      for (int msg : {-1, 0, 1, 2, 3, 4, 5, 8, 100, 32767}) {
        const char *text = ks::msgcat_gets(cat, set, msg, kDefault);
        if (strlen(text) > size && text != kDefault) __builtin_trap();
      }
    }
    ks::msgcat_close(cat);
  }
  return 0;
}
