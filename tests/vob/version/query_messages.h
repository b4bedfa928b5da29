// The query tests' capture of the message layer: everything printed while it lives, both
// streams in one text (the trace dumps print on the output stream, the errors on the other).
#ifndef QL_TESTS_VOB_VERSION_QUERY_MESSAGES_H
#define QL_TESTS_VOB_VERSION_QUERY_MESSAGES_H

#include <string>

#include "ks/imsg.h"

namespace querytest {

class Messages {
 public:
  Messages() {
    imsg_get_redirect_info(&out_, &out_data_, &err_, &err_data_);
    imsg_redirect_output(&Messages::append, this, &Messages::append, this);
  }
  ~Messages() { imsg_redirect_output(out_, out_data_, err_, err_data_); }
  Messages(const Messages &) = delete;
  Messages &operator=(const Messages &) = delete;
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }

 private:
  static int append(void *data, const char *text) {
    static_cast<Messages *>(data)->text_ += text;
    return 0;
  }
  std::string text_;
  imsg_append_proc_t out_ = nullptr, err_ = nullptr;
  void *out_data_ = nullptr, *err_data_ = nullptr;
};

}  // namespace querytest

#endif
