// The character-set library on 1 MiB of Shift_JIS text (Japanese prose of kana, kanji and ASCII,
// made once at start-up) converted to UTF-8:
// - i18n_iconv_easy, which allocates its output, beside ICU's ucnv_convert into a buffer made
//   once;
// - the charset-to-charset iterator of mail bodies (chunks of 86 UTF-16 units and 256 bytes,
//   converters opened for each text) beside ICU's ucnv_convertEx over two converters opened
//   once, with its own pivot buffer, into a buffer made line.
#include <stdint.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include "i18n/i18n.h"
#include "i18n/i18n_iter.h"

namespace {

// Converts one shared text by four routes that differ in what each timed pass pays for.
// BM_IconvEasy opens its charsets once but allocates and frees the output, while BM_UcnvConvert
// names its converters anew in each call. BM_CharsetIter builds a whole iterator per pass, and
// BM_UcnvConvertEx reuses open converters and buffers. Throughput counts input bytes, not the
// longer UTF-8 output, so the four rates compare directly.
constexpr size_t kInputBytes = 1 << 20;

const std::string &sjis_text() {
  static const std::string text = [] {
    const std::u16string sentence =
        u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u5909\u63DB\u3057\u307E\u3059\u3002"
        u"Quillon 1.0 \u30D0\u30FC\u30B8\u30E7\u30F3\u7BA1\u7406\u3001"
        u"\u30D5\u30A1\u30A4\u30EB\u3068\u30C7\u30A3\u30EC\u30AF\u30C8\u30EA\u3002\r\n";
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("shift_jis", &err);
    // Four bytes for each UTF-16 unit is ample: the 47 units of the sentence need 80 bytes, as 33
    // of them take two bytes and 14 take one.
    std::string line(sentence.size() * 4, '\0');
    const int32_t n = ucnv_fromUChars(cnv, line.data(), int32_t(line.size()),
                                      sentence.data(), int32_t(sentence.size()), &err);
    ucnv_close(cnv);
    // A failed conversion leaves the line empty, which skips the loop below, and the text is then
    // all 'x'.
    line.resize(U_SUCCESS(err) ? size_t(n) : 0);
    std::string all;
    while (!line.empty() && all.size() + line.size() <= kInputBytes) all += line;
    // Only whole lines were added, so no two-byte character is cut. 13107 lines of 80 bytes make
    // 1048560, and 16 'x' fill up the rest.
    all.append(kInputBytes - all.size(), 'x');
    return all;
  }();
  return text;
}

void BM_IconvEasy(benchmark::State &state) {
  const std::string &in = sjis_text();
  i18n_charset_t *from = i18n_charset_open("shift_jis");
  i18n_charset_t *to = i18n_charset_open_special(I18N_CHARSET_UTF8);
  for (auto _ : state) {
    int32_t length = 0;
    char *out = i18n_iconv_easy(from, in.data(), int32_t(in.size()), to, nullptr, &length);
    if (out == nullptr) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out);
    i18n_iconv_free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_IconvEasy);

void BM_UcnvConvert(benchmark::State &state) {
  const std::string &in = sjis_text();
  // One Shift_JIS byte gives at most three bytes of UTF-8, so this always suffices. The extra byte
  // leaves room for the closing NUL.
  std::vector<char> out(in.size() * 4 + 1);
  for (auto _ : state) {
    // ICU calls return at once when handed an error already set, so each pass starts with a clean
    // code.
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_convert("UTF-8", "shift_jis", out.data(), int32_t(out.size()),
                                   in.data(), int32_t(in.size()), &err);
    if (U_FAILURE(err)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_UcnvConvert);

void BM_CharsetIter(benchmark::State &state) {
  const std::string &in = sjis_text();
  for (auto _ : state) {
    i18n::BodyCharsetIter it("shift_jis", "UTF-8", i18n::BodyCharsetIter::kSourceChunk,
                             i18n::BodyCharsetIter::kTargetChunk);
    it.set_input(in);
    size_t total = 0;
    // next() must come before the first get_chunk(), hence the test at the bottom. The error state
    // is read once, after the last chunk.
    do {
      it.next();
      total += it.get_chunk().size();
    } while (it.has_next());
    if (it.is_error()) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_CharsetIter);

void BM_UcnvConvertEx(benchmark::State &state) {
  const std::string &in = sjis_text();
  UErrorCode err = U_ZERO_ERROR;
  UConverter *from = ucnv_open("shift_jis", &err);
  UConverter *to = ucnv_open("UTF-8", &err);
  std::vector<char> out(in.size() * 4 + 1);
  std::vector<UChar> pivot(1024);
  for (auto _ : state) {
    err = U_ZERO_ERROR;
    char *target = out.data();
    const char *source = in.data();
    // Both pivot pointers at the start mean an empty pivot. The call moves them, so they are set
    // again for each pass.
    UChar *pivot_source = pivot.data();
    UChar *pivot_target = pivot.data();
    // The first true resets both converters, so nothing carries over from the last pass; the
    // second says that the source is complete.
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(),
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), true,
                   true, &err);
    if (U_FAILURE(err)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(target);
  }
  ucnv_close(to);
  ucnv_close(from);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_UcnvConvertEx);

}  // namespace

BENCHMARK_MAIN();
