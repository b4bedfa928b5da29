// The MIME entry point of mail bodies on 1 MiB of Shift_JIS text (made once at start-up) to
// ISO-2022-JP, beside ICU's bare conversion of the same bytes (ucnv_convert into a buffer made
// once):
// - japanese: kana and kanji with some ASCII, which the chooser sends as base64;
// - ascii: English lines with a few kanji, which go quoted-printable.
#include <stdint.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include "i18n/i18n_mime.h"

namespace {

constexpr size_t kInputBytes = 1 << 20;
constexpr double kRatio = 0.8;

std::string sjis_of(const std::u16string &text) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter *cnv = ucnv_open("shift_jis", &err);
  std::string out(text.size() * 4, '\0');
  const int32_t n = ucnv_fromUChars(cnv, out.data(), int32_t(out.size()), text.data(),
                                    int32_t(text.size()), &err);
  ucnv_close(cnv);
  out.resize(U_SUCCESS(err) ? size_t(n) : 0);
  return out;
}

std::string repeated(const std::string &line) {
  std::string all;
  while (!line.empty() && all.size() + line.size() <= kInputBytes) all += line;
  all.append(kInputBytes - all.size(), 'x');
  return all;
}

const std::string &japanese() {
  static const std::string text = repeated(sjis_of(
      u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u5909\u63DB\u3057\u307E\u3059\u3002"
      u"\u30D0\u30FC\u30B8\u30E7\u30F3\u7BA1\u7406\u3001\u30D5\u30A1\u30A4\u30EB\u3002\r\n"));
  return text;
}

const std::string &ascii() {
  static const std::string text = repeated(sjis_of(
      u"The element was checked in on the main branch by the release engineer; "
      u"\u5909\u66F4 see the version tree for the merge history.\r\n"));
  return text;
}

void run_entry(benchmark::State &state, const std::string &in, i18n_mime_encoding_t expected) {
  for (auto _ : state) {
    i18n_mime_encoding_t kind = I18N_MIME_NONE;
    char *out = i18n_mime_encode(in.c_str(), "shift_jis", nullptr, kRatio, &kind, nullptr);
    if (kind != expected) state.SkipWithError("unexpected encoding");
    benchmark::DoNotOptimize(out);
    i18n_mime_free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void run_icu(benchmark::State &state, const std::string &in) {
  std::vector<char> out(in.size() * 4 + 16);
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_convert("ISO-2022-JP", "shift_jis", out.data(), int32_t(out.size()),
                                   in.data(), int32_t(in.size()), &err);
    if (U_FAILURE(err)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_MimeEncodeBase64(benchmark::State &state) {
  run_entry(state, japanese(), I18N_MIME_BASE64);
}
BENCHMARK(BM_MimeEncodeBase64);

void BM_IcuConvertJapanese(benchmark::State &state) { run_icu(state, japanese()); }
BENCHMARK(BM_IcuConvertJapanese);

void BM_MimeEncodeQuotedPrintable(benchmark::State &state) {
  run_entry(state, ascii(), I18N_MIME_QUOTED_PRINTABLE);
}
BENCHMARK(BM_MimeEncodeQuotedPrintable);

void BM_IcuConvertAscii(benchmark::State &state) { run_icu(state, ascii()); }
BENCHMARK(BM_IcuConvertAscii);

}  // namespace

BENCHMARK_MAIN();
