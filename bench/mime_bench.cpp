// The MIME entry point of mail bodies on 1 MiB of Shift_JIS text (made once at start-up) to
// ISO-2022-JP, beside ICU's bare conversion of the same bytes (ucnv_convert into a buffer made
// once):
// - japanese: kana and kanji with some ASCII, which the chooser sends as base64;
// - ascii: English lines with a few kanji, which go quoted-printable;
// and the fixed body encoders without conversion (source and target the same name) on 1 MiB of
// text, beside a plain base64 and quoted-printable encoder of the same bytes into one string.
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

// --- No conversion: the encoders themselves ---

// English lines with a few bytes above 127 and a few "=", CR LF line ends.
const std::string &plain_text() {
  static const std::string text = repeated(
      "The element was checked in on the main branch = release \xE9\xE8; see the tree.\r\n");
  return text;
}

// A fixed body encoder from a charset to the same one.
template <char *(*Encode)(const char *, const char *, const char *)>
void BM_MimeNoConversion(benchmark::State &state) {
  const std::string &in = plain_text();
  for (auto _ : state) {
    char *out = Encode(in.c_str(), "utf-8", "utf-8");
    benchmark::DoNotOptimize(out);
    i18n_mime_free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK_TEMPLATE(BM_MimeNoConversion, i18n_mime_encode_b64)->Name("BM_MimeBase64NoConversion");
BENCHMARK_TEMPLATE(BM_MimeNoConversion, i18n_mime_encode_qp)
    ->Name("BM_MimeQuotedPrintableNoConversion");

void BM_PlainBase64(benchmark::State &state) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string &in = plain_text();
  for (auto _ : state) {
    std::string out;
    out.reserve(in.size() / 57 * 78 + 80);
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size(), line = 0;
    for (; n >= 3; p += 3, n -= 3) {
      if (line == 76) {
        out += "\r\n";
        line = 0;
      }
      const char group[4] = {kAlphabet[p[0] >> 2], kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)],
                             kAlphabet[((p[1] & 15) << 2) | (p[2] >> 6)], kAlphabet[p[2] & 63]};
      out.append(group, 4);
      line += 4;
    }
    if (n > 0) {
      const unsigned b1 = n > 1 ? p[1] : 0;
      out += kAlphabet[p[0] >> 2];
      out += kAlphabet[((p[0] & 3) << 4) | (b1 >> 4)];
      out += n > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
      out += '=';
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_PlainBase64);

// Printable bytes as they are, "=" and the others as "=XX", a line break kept, a soft break
// "=\r\n" before a line would pass 76 characters.
void BM_PlainQuotedPrintable(benchmark::State &state) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string &in = plain_text();
  for (auto _ : state) {
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    size_t line = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(in[i]);
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
        out += "\r\n";
        ++i;
        line = 0;
        continue;
      }
      const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ';
      const size_t width = plain ? 1 : 3;
      if (line + width > 75) {
        out += "=\r\n";
        line = 0;
      }
      if (plain) {
        out += char(c);
      } else {
        const char esc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 3);
      }
      line += width;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_PlainQuotedPrintable);

}  // namespace

BENCHMARK_MAIN();
