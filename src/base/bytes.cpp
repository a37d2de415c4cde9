#include "base/bytes.hpp"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumora::bytes {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the word tricks below assume little endian");

// Each entry: the characters of "0," .. "255," in the low four bytes (as
// one little-endian word) and their count above them, so one load gives
// both and one 4-byte store writes any entry.
constexpr std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    char text[4] = {0, 0, 0, 0};
    int n = 0;
    if (b >= 100) text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) text[n++] = static_cast<char>('0' + b / 10 % 10);
    text[n++] = static_cast<char>('0' + b % 10);
    text[n++] = ',';
    std::uint64_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(text[i]);
    t[static_cast<std::size_t>(b)] = word | (static_cast<std::uint64_t>(n) << 32);
  }
  return t;
}

constexpr std::array<std::uint64_t, 256> kTable = make_table();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_scalar(char c) { return c == ',' || c == '}' || c == ']' || c == ':' || is_ws(c); }

bool is_byte_token(std::string_view tok, unsigned& v) {
  if (tok.empty() || tok.size() > 3) return false;
  if (tok.size() > 1 && tok[0] == '0') return false;
  v = 0;
  for (char c : tok) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 255;
}

std::string element_error(std::size_t index, std::string_view what) {
  return "element " + std::to_string(index) + " is " + std::string(what) +
         ", expected an integer 0..255";
}

// Multipliers of the three digit positions for a number of 1..3 digits
// (index 0: not a number).
constexpr unsigned kM0[4] = {0, 1, 10, 100};
constexpr unsigned kM1[4] = {0, 0, 1, 10};
constexpr unsigned kM2[4] = {0, 0, 0, 1};

#if defined(__x86_64__)
// Consumes compact elements ("d,", "dd,", "ddd,") 64 characters at a time,
// without a dependency from one element to the next: for every position
// the block computes, in vector lanes, the value of the number whose last
// digit stands there (looking back up to three characters) and whether it
// is a valid element (1..3 digits, no leading zero, at most 255). A comma
// then only picks the value before it. Stops at the first block holding
// anything but digits and commas, or any invalid element, and leaves p at
// the first element not consumed; the callers' slower paths take it from
// there (and name the fault). `begin` bounds the look-back.
void decode_blocks(const char* begin, const char*& p, const char* end, std::uint8_t*& out) {
  if (p - begin < 4) return;
  const __m128i ch0 = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i two = _mm_set1_epi8(2);
  const __m128i c55 = _mm_set1_epi8(55);
  const __m128i c100 = _mm_set1_epi8(100);
  const __m128i c200 = _mm_set1_epi8(static_cast<char>(200));
  auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  auto digit_mask = [&](__m128i d) { return _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d); };

  const char* blk = p;
  std::uint8_t* o = out;
  alignas(16) std::uint8_t values[64];
  while (end - blk >= 64) {
    std::uint64_t commas = 0, valid = 0, good = 0;
    for (int i = 0; i < 4; ++i) {
      const char* at = blk + 16 * i;
      const __m128i c = load(at);
      const __m128i com = _mm_cmpeq_epi8(c, comma);
      const __m128i dc = digit_mask(_mm_sub_epi8(c, ch0));
      // Lane k describes the number whose last digit is at[k - 1].
      const __m128i d0 = _mm_sub_epi8(load(at - 1), ch0);
      const __m128i d1 = _mm_sub_epi8(load(at - 2), ch0);
      const __m128i d2 = _mm_sub_epi8(load(at - 3), ch0);
      const __m128i d3 = _mm_sub_epi8(load(at - 4), ch0);
      const __m128i m0 = digit_mask(d0);
      const __m128i m1 = digit_mask(d1);
      const __m128i m2 = _mm_and_si128(m1, digit_mask(d2));
      const __m128i m3 = _mm_and_si128(m2, digit_mask(d3));
      const __m128i t1 = _mm_and_si128(d1, m1);
      const __m128i t2 = _mm_add_epi8(t1, t1);
      const __m128i t8 = _mm_add_epi8(_mm_add_epi8(t2, t2), _mm_add_epi8(t2, t2));
      const __m128i t = _mm_add_epi8(d0, _mm_add_epi8(t8, t2));  // d0 + 10 d1, at most 99
      const __m128i h1 = _mm_and_si128(m2, _mm_cmpeq_epi8(d2, one));
      const __m128i h2 = _mm_and_si128(m2, _mm_cmpeq_epi8(d2, two));
      const __m128i v =
          _mm_add_epi8(t, _mm_or_si128(_mm_and_si128(h1, c100), _mm_and_si128(h2, c200)));
      const __m128i t_le55 = _mm_cmpeq_epi8(_mm_min_epu8(t, c55), t);
      const __m128i hundreds_ok = _mm_or_si128(h1, _mm_and_si128(h2, t_le55));
      const __m128i lead_zero = _mm_andnot_si128(m2, _mm_and_si128(m1, _mm_cmpeq_epi8(d1, zero)));
      // valid: 1..3 digits, no leading zero, and a hundreds digit only if it keeps the value <=
      // 255.
      __m128i ok = _mm_andnot_si128(m3, m0);
      ok = _mm_andnot_si128(lead_zero, ok);
      ok = _mm_and_si128(ok, _mm_or_si128(_mm_andnot_si128(m2, _mm_set1_epi8(-1)), hundreds_ok));
      _mm_store_si128(reinterpret_cast<__m128i*>(values + 16 * i), v);
      const int shift = 16 * i;
      commas |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(com))} << shift;
      valid |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(com, dc)))}
               << shift;
      good |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(ok))} << shift;
    }
    if (valid != ~std::uint64_t{0} || (commas & ~good) != 0) break;
    while (commas) {
      *o++ = values[std::countr_zero(commas)];
      commas &= commas - 1;
    }
    // The next block starts after the last comma of this one; a number
    // running across the boundary is completed there by its look-back.
    blk += 64;
  }
  // Resume at the element after the last consumed comma.
  if (o != out) {
    const char* q = blk;
    while (q[-1] != ',') --q;
    p = q;
  }
  out = o;
}

// For each 8-bit mask, the byte shuffle that packs the selected lanes of
// 8 to the front.
struct PackTable {
  alignas(8) std::uint8_t idx[256][8];
};
constexpr PackTable make_pack_table() {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int b = 0; b < 8; ++b) {
      if (m & (1 << b)) t.idx[m][n++] = static_cast<std::uint8_t>(b);
    }
    for (; n < 8; ++n) t.idx[m][n] = 0x80;  // zero
  }
  return t;
}
constexpr PackTable kPack = make_pack_table();

// The same with 32 lanes, for processors that have them; the values at the
// commas are packed with byte shuffles, 8 lanes at a time.
__attribute__((target("avx2"))) inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"))) inline __m256i digit_mask32(__m256i d, __m256i nine) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
}

__attribute__((target("avx2"))) void decode_blocks_avx2(const char* begin, const char*& p,
                                                        const char* end, std::uint8_t*& out) {
  if (p - begin < 4) return;
  const __m256i ch0 = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(-1);
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i c55 = _mm256_set1_epi8(55);
  const __m256i c100 = _mm256_set1_epi8(100);
  const __m256i c200 = _mm256_set1_epi8(static_cast<char>(200));

  const char* blk = p;
  std::uint8_t* o = out;
  alignas(32) std::uint8_t values[64];
  while (end - blk >= 64) {
    std::uint64_t commas = 0, valid = 0, good = 0;
    for (int i = 0; i < 2; ++i) {
      const char* at = blk + 32 * i;
      const __m256i c = load32(at);
      const __m256i com = _mm256_cmpeq_epi8(c, comma);
      const __m256i dc = digit_mask32(_mm256_sub_epi8(c, ch0), nine);
      const __m256i d0 = _mm256_sub_epi8(load32(at - 1), ch0);
      const __m256i d1 = _mm256_sub_epi8(load32(at - 2), ch0);
      const __m256i d2 = _mm256_sub_epi8(load32(at - 3), ch0);
      const __m256i d3 = _mm256_sub_epi8(load32(at - 4), ch0);
      const __m256i m0 = digit_mask32(d0, nine);
      const __m256i m1 = digit_mask32(d1, nine);
      const __m256i m2 = _mm256_and_si256(m1, digit_mask32(d2, nine));
      const __m256i m3 = _mm256_and_si256(m2, digit_mask32(d3, nine));
      const __m256i t1 = _mm256_and_si256(d1, m1);
      const __m256i t2 = _mm256_add_epi8(t1, t1);
      const __m256i t8 = _mm256_add_epi8(_mm256_add_epi8(t2, t2), _mm256_add_epi8(t2, t2));
      const __m256i t = _mm256_add_epi8(d0, _mm256_add_epi8(t8, t2));
      const __m256i h1 = _mm256_and_si256(m2, _mm256_cmpeq_epi8(d2, one));
      const __m256i h2 = _mm256_and_si256(m2, _mm256_cmpeq_epi8(d2, two));
      const __m256i v = _mm256_add_epi8(
          t, _mm256_or_si256(_mm256_and_si256(h1, c100), _mm256_and_si256(h2, c200)));
      const __m256i t_le55 = _mm256_cmpeq_epi8(_mm256_min_epu8(t, c55), t);
      const __m256i hundreds_ok = _mm256_or_si256(h1, _mm256_and_si256(h2, t_le55));
      const __m256i lead_zero =
          _mm256_andnot_si256(m2, _mm256_and_si256(m1, _mm256_cmpeq_epi8(d1, zero)));
      __m256i ok = _mm256_andnot_si256(m3, m0);
      ok = _mm256_andnot_si256(lead_zero, ok);
      ok = _mm256_and_si256(ok, _mm256_or_si256(_mm256_andnot_si256(m2, ones), hundreds_ok));
      _mm256_store_si256(reinterpret_cast<__m256i*>(values + 32 * i), v);
      const int shift = 32 * i;
      commas |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(com))} << shift;
      valid |=
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(com, dc)))}
          << shift;
      good |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(ok))} << shift;
    }
    if (valid != ~std::uint64_t{0} || (commas & ~good) != 0) break;
    // Each 8-byte store may write up to 7 bytes past the last value, into
    // the buffer's slack.
    for (int k = 0; k < 8; ++k) {
      const unsigned m = static_cast<unsigned>(commas >> (8 * k)) & 0xFFu;
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + 8 * k));
      const __m128i sh = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.idx[m]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, sh));
      o += std::popcount(m);
    }
    blk += 64;
  }
  if (o != out) {
    const char* q = blk;
    while (q[-1] != ',') --q;
    p = q;
  }
  out = o;
}

bool g_wide_lanes = __builtin_cpu_supports("avx2");
#endif

}  // namespace

bool use_wide_lanes(bool on) {
#if defined(__x86_64__)
  const bool had = g_wide_lanes;
  g_wide_lanes = on && __builtin_cpu_supports("avx2");
  return had;
#else
  (void)on;
  return false;
#endif
}

void ByteBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

void advise_huge_pages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (a + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (a + n) & ~(kHuge - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void ByteBuffer::allocate(std::size_t capacity) {
  clear();
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  void* p = nullptr;
  if (capacity >= 2 * kHuge) {
    p = std::aligned_alloc(kHuge, (capacity + kHuge - 1) / kHuge * kHuge);
    if (p) advise_huge_pages(p, capacity);
  } else {
    p = std::malloc(capacity ? capacity : 1);
  }
  if (!p) throw std::bad_alloc();
  data_.reset(static_cast<std::uint8_t*>(p));
  capacity_ = capacity;
}

void append_json_array(std::string& out, std::span<const std::uint8_t> data) {
  const std::size_t base = out.size();
  // Worst case four characters per byte, the brackets, and slack for the
  // last unconditional 4-byte store.
  const std::size_t room = data.size() * 4 + 2 + 3;
  out.reserve(base + room);
  if (room >= (std::size_t{4} << 20)) advise_huge_pages(out.data() + base, room);
  out.resize(base + room);
  char* w = out.data() + base;
  *w++ = '[';
  const std::uint8_t* in = data.data();
  const std::uint8_t* const in_end = in + data.size();
  for (; in != in_end; ++in) {
    const std::uint64_t e = kTable[*in];
    const auto word = static_cast<std::uint32_t>(e);
    std::memcpy(w, &word, 4);
    w += e >> 32;
  }
  if (!data.empty()) --w;  // the last comma
  *w++ = ']';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string to_json_array(std::span<const std::uint8_t> data) {
  std::string out;
  append_json_array(out, data);
  return out;
}

std::string_view describe_value(std::string_view text) {
  if (text.empty()) return "nothing";
  switch (text[0]) {
    case 'n': return "null";
    case 't':
    case 'f': return "a boolean";
    case '"': return "a string";
    case '[': return "an array";
    case '{': return "an object";
    default:
      if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) return "a number";
      return "invalid JSON";
  }
}

std::optional<std::string> decode_json_array(std::string_view text, std::vector<std::uint8_t>& out,
                                             std::size_t* consumed) {
  ByteBuffer buf;
  auto err = decode_json_array(text, buf, consumed);
  out = buf.to_vector();
  return err;
}

std::optional<std::string> decode_json_array(std::string_view text, ByteBuffer& buf,
                                             std::size_t* consumed) {
  buf.clear();
  if (text.empty() || text[0] != '[') {
    return "expected an array of integers 0..255, found " + std::string(describe_value(text));
  }
  // Every element but the last takes at least two characters; the slack
  // takes the block decoder's 8-byte stores past the last value.
  buf.allocate(text.size() / 2 + 1 + 16);
  std::uint8_t* const out_begin = buf.data();
  std::uint8_t* out = out_begin;
  auto finish = [&](const char* after) -> std::optional<std::string> {
    buf.set_size(static_cast<std::size_t>(out - out_begin));
    if (consumed) *consumed = static_cast<std::size_t>(after - text.data());
    return std::nullopt;
  };

  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + 1;

  auto skip = [&] {
    while (p < end && is_ws(*p)) ++p;
  };
  skip();
  if (p < end && *p == ']') return finish(p + 1);

  for (;;) {
#if defined(__x86_64__)
    if (g_wide_lanes) {
      decode_blocks_avx2(begin, p, end, out);
    } else {
      decode_blocks(begin, p, end, out);
    }
#endif
    // Word path: one compact element read as one word, for a while (the
    // block path resumes after it). Anything else (blanks, bad values, the
    // last few characters) goes the slow way.
    const char* const word_limit = p + 128;
    bool limit_reached = false;
    while (end - p >= 4) {
      if (p >= word_limit) {
        limit_reached = true;
        break;
      }
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      const std::uint32_t x = w ^ 0x30303030u;
      const std::uint32_t nondigit =
          (x & 0xF0F0F0F0u) | (((x & 0x0F0F0F0Fu) + 0x06060606u) & 0x10101010u);
      if (nondigit == 0) break;
      const unsigned len = static_cast<unsigned>(std::countr_zero(nondigit)) >> 3;
      if (len == 0 || (len > 1 && (x & 0xFFu) == 0)) break;
      const unsigned v =
          (x & 0xFu) * kM0[len] + ((x >> 8) & 0xFu) * kM1[len] + ((x >> 16) & 0xFu) * kM2[len];
      const char sep = p[len];
      if (v > 255) break;
      if (sep == ',') {
        *out++ = static_cast<std::uint8_t>(v);
        p += len + 1;
        continue;
      }
      if (sep == ']') {
        *out++ = static_cast<std::uint8_t>(v);
        return finish(p + len + 1);
      }
      break;
    }

    if (limit_reached) continue;

    // Slow path: one element with the full checks.
    const std::size_t index = static_cast<std::size_t>(out - out_begin);
    skip();
    if (p >= end) return "unterminated array";
    const std::size_t at = static_cast<std::size_t>(p - begin);
    const char c = *p;
    if (c == ']' && index > 0) return "trailing comma after element " + std::to_string(index - 1);
    if (c == '-' || (c >= '0' && c <= '9')) {
      const char* q = p;
      while (q < end && !ends_scalar(*q)) ++q;
      const std::string_view tok(p, static_cast<std::size_t>(q - p));
      unsigned v = 0;
      if (!is_byte_token(tok, v)) return element_error(index, tok);
      *out++ = static_cast<std::uint8_t>(v);
      p = q;
    } else {
      const std::string_view rest = text.substr(at);
      return element_error(index, describe_value(rest));
    }
    skip();
    if (p >= end) return "unterminated array";
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == ']') return finish(p + 1);
    return "expected `,` or `]` after element " + std::to_string(index);
  }
}

std::optional<std::string> ArgsObject::parse(std::string_view text, std::string_view bytes_key) {
  auto err = split(text, bytes_key);
  if (err) {
    // Nothing of a malformed text is used, not even the members before the fault.
    members_.clear();
    bytes_present_ = false;
    bytes_error_.reset();
    bytes_.clear();
  }
  return err;
}

std::optional<std::string> ArgsObject::split(std::string_view text, std::string_view bytes_key) {
  members_.clear();
  bytes_present_ = false;
  bytes_error_.reset();
  bytes_.clear();

  std::size_t i = json_skip_ws(text, 0);
  if (i >= text.size() || text[i] != '{') {
    return "expected an object, found " + std::string(describe_value(text.substr(i)));
  }
  i = json_skip_ws(text, i + 1);
  if (i < text.size() && text[i] == '}') {
    i = json_skip_ws(text, i + 1);
    if (i != text.size()) return "trailing characters after the object";
    return std::nullopt;
  }
  for (;;) {
    if (i >= text.size() || text[i] != '"') return "expected a key string";
    const std::size_t kend = json_string_end(text, i);
    if (kend == std::string_view::npos) return "unterminated key string";
    std::string key;
    const std::string_view ktok = text.substr(i, kend - i);
    if (ktok.find('\\') == std::string_view::npos) {
      key.assign(ktok.substr(1, ktok.size() - 2));
    } else if (auto err = read_string(ktok, key)) {
      return "invalid key: " + *err;
    }
    i = json_skip_ws(text, kend);
    if (i >= text.size() || text[i] != ':') return "expected `:` after key " + key;
    i = json_skip_ws(text, i + 1);

    std::size_t vlen = 0;
    auto checked = [&]() -> std::optional<std::string> {
      const std::size_t e = json_value_end(text, i);
      if (e == std::string_view::npos) return "malformed value of key " + key;
      vlen = e - i;
      if (auto err = parse_json_strict(text.substr(i, vlen), nullptr, kMaxJsonDepth, 1)) {
        return "malformed value of key " + key + ": " + *err;
      }
      return std::nullopt;
    };
    if (!bytes_key.empty() && key == bytes_key) {
      // A repeated key: the last one wins, for the byte array too.
      bytes_present_ = true;
      bytes_error_.reset();
      if (auto err = decode_json_array(text.substr(i), bytes_, &vlen)) {
        bytes_.clear();
        if (auto bad = checked()) return bad;
        bytes_error_ = std::move(err);
      }
    } else if (auto bad = checked()) {
      return bad;
    }
    members_.push_back(Member{std::move(key), text.substr(i, vlen)});
    i = json_skip_ws(text, i + vlen);
    if (i < text.size() && text[i] == ',') {
      i = json_skip_ws(text, i + 1);
      continue;
    }
    if (i < text.size() && text[i] == '}') {
      i = json_skip_ws(text, i + 1);
      if (i != text.size()) return "trailing characters after the object";
      return std::nullopt;
    }
    return "expected `,` or `}` after a member";
  }
}

const ArgsObject::Member* ArgsObject::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::optional<std::string> read_string(std::string_view raw, std::string& out) {
  if (raw.empty() || raw[0] != '"') {
    return "expected a string, found " + std::string(describe_value(raw));
  }
  try {
    out = nlohmann::json::parse(raw).get<std::string>();
  } catch (const std::exception& e) {
    return std::string("invalid string: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace lumora::bytes
