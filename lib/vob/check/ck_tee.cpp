// The transcript tee of the checker sessions.
#include "ck_tee.h"

#include <array>
#include <cstring>
#include <utility>

namespace vob::ck {

namespace {

bool is_style_marker(const char *p) {
  return p[0] == '\001' && p[1] == '\001' && (p[2] == '0' || p[2] == '1') &&
         (p[3] == 'B' || p[3] == 'I' || p[3] == 'U');
}

// Writes a message into the transcript, a file: its style markers dropped, as imsg_fputs drops
// them, but left in the stream's buffer.  Flushing every message would double the system
// calls of every print while a session runs; the text reaches the file at the log's flush or
// close.  Errors go out at once, as one may end the process.
void write_transcript(FILE *stream, const char *text, int kind) {
  for (const char *p = text;;) {
    const char *mark = strchr(p, '\001');
    const size_t run = mark != nullptr ? size_t(mark - p) : strlen(p);
    if (run > 0 && fwrite(p, 1, run, stream) != run) return;
    if (mark == nullptr) break;
    if (is_style_marker(mark)) {
      p = mark + 4;
    } else {
      (void)putc('\001', stream);
      p = mark + 1;
    }
  }
  if (kind == IMSG_KIND_ERROR || kind == IMSG_KIND_ERROR_PLAIN) (void)fflush(stream);
}

// Tee procedure of kind N.
template <int N>
int tee_proc(void *data, const char *text) {
  auto *tee = static_cast<Tee *>(data);
  if (tee->transcript != nullptr) write_transcript(tee->transcript, text, N);
  const imsg_append_proc_t next = tee->saved[N];
  // An empty slot is the default procedure to the message layer; "none" delivers nothing.
  if (next == nullptr) return imsg_append_proc_default(tee->saved_data, text);
  if (next == IMSG_APPEND_PROC_NONE) return 0;
  return next(tee->saved_data, text);
}

template <int... N>
constexpr auto make_procs(std::integer_sequence<int, N...>) {
  return std::array<imsg_append_proc_t, sizeof...(N)>{&tee_proc<N>...};
}

constexpr auto kTeeProcs = make_procs(std::make_integer_sequence<int, IMSG_KIND_COUNT>{});

}  // namespace

bool tee_install(Tee *tee, stg_area_t area, FILE *transcript) {
  auto *slots = static_cast<imsg_append_proc_t *>(
      stg_alloc(area, sizeof(imsg_append_proc_t) * IMSG_KIND_COUNT));
  if (slots == nullptr) return false;
  imsg_get_redirect_procs(IMSG_KIND_COUNT, slots, &tee->saved_data);
  tee->saved = slots;
  tee->count = IMSG_KIND_COUNT;
  tee->transcript = transcript;
  imsg_set_redirect_procs(kTeeProcs.data(), IMSG_KIND_COUNT, tee);
  return true;
}

void tee_remove(Tee *tee) {
  if (tee == nullptr || tee->count == 0) return;
  imsg_set_redirect_procs(tee->saved, tee->count, tee->saved_data);
  tee->count = 0;
}

}  // namespace vob::ck
