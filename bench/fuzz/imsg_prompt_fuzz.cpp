// libFuzzer target of the encoded prompts, which arrive from other processes: the input is
// given to imsg_prompt_encoded as a request (answered on a console whose input is at its end)
// and to the reply decoder of the type it begins with.  Nothing may be read or written outside
// the buffers, and a decoded list must end with its mark.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "ks/imsg_prompt.h"
#include "ks/stg.h"

namespace {

char *no_input(char *, int, int *eof, int) {
  *eof = 1;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The questions go to standard error: run with -close_fd_mask=2.
  imsg_set_prompt_input_proc(no_input);
  const int length = int(size > 1 << 20 ? 1 << 20 : size);
  std::vector<char> request(data, data + length);
  for (int reply_size : {0, 8, 4096}) {
    std::vector<char> reply(size_t(reply_size) + 1);
    int n = reply_size;
    const int rc = imsg_prompt_encoded(length, request.data(), &n, reply.data());
    if (rc == 0 && (n < 4 || n > reply_size)) abort();
  }
  if (length < 4) return 0;
  const uint32_t type = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                        uint32_t(data[2]) << 8 | data[3];
  char *answer = nullptr;
  int *numbers = nullptr;
  switch (type) {
    case IMSG_PROMPT_TYPE_TEXT:
      imsg_decode_prompt_text(request.data(), length, &answer);
      break;
    case IMSG_PROMPT_TYPE_PASSWORD:
      imsg_decode_prompt_password(request.data(), length, &answer);
      break;
    case IMSG_PROMPT_TYPE_FILE:
      imsg_decode_prompt_file(request.data(), length, &answer);
      break;
    case IMSG_PROMPT_TYPE_LIST:
      imsg_decode_prompt_list(request.data(), length, &numbers);
      if (numbers != nullptr) {
        size_t i = 0;
        while (numbers[i] != -1) {
          if (++i > 1024) abort();
        }
      }
      break;
    case IMSG_PROMPT_TYPE_PROCEED:
      imsg_decode_prompt_proceed(request.data(), length);
      break;
    case IMSG_PROMPT_TYPE_YES_NO:
      imsg_decode_prompt_yes_no(request.data(), length);
      break;
    default:
      break;
  }
  stg_free(answer);
  stg_free(numbers);
  return 0;
}
