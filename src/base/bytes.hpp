// Byte arrays on the command bridge travel as JSON arrays of numbers. A PDF
// is up to 25 MiB, i.e. about 100 MB of JSON text, so both directions go
// straight between text and bytes without a generic JSON value per element,
// and the argument object around them is split into members without
// building values either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::bytes {

// Appends `data` as a compact JSON array of numbers ("[1,2,255]").
void append_json_array(std::string& out, std::span<const std::uint8_t> data);
std::string to_json_array(std::span<const std::uint8_t> data);

// Bytes in a buffer that is never zero-filled first. Large buffers ask the
// kernel for huge pages: first-touch page faults otherwise cost more than
// the decoding itself.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

  // Drops the contents and makes room for `capacity` bytes.
  void allocate(std::size_t capacity);
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t n) { size_ = n; }

  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }
  std::vector<std::uint8_t> to_vector() const { return {data_.get(), data_.get() + size_}; }
  void clear() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Asks for huge pages for the part of [p, p + n) they can cover (a hint).
void advise_huge_pages(void* p, std::size_t n);

// Decodes the JSON value starting at text[0] as an array of integers 0..255
// into `out` (replacing its contents). On success sets *consumed (if given)
// to the length of the value's text and returns nullopt; otherwise returns a
// description of the mismatch.
std::optional<std::string> decode_json_array(std::string_view text, ByteBuffer& out,
                                             std::size_t* consumed = nullptr);
std::optional<std::string> decode_json_array(std::string_view text, std::vector<std::uint8_t>& out,
                                             std::size_t* consumed = nullptr);

// Picks the decoder's vector width (wide lanes only where the processor
// has them); returns the previous choice. For tests of both paths.
bool use_wide_lanes(bool on);

// "null", "a string", "a number", ... for the value starting at text[0].
std::string_view describe_value(std::string_view text);

// The top-level members of a JSON object, each as the raw text of its value.
// One member, `bytes_key`, may be decoded as a byte array while scanning, so
// the large array is read exactly once.
class ArgsObject {
 public:
  struct Member {
    std::string key;
    std::string_view raw;  // the value's JSON text
  };

  // Splits `text`, which must be one well-formed JSON object nested at most
  // kMaxJsonDepth deep. On malformed text, returns a description and holds
  // no members at all.
  std::optional<std::string> parse(std::string_view text, std::string_view bytes_key = {});

  // The member named `key` (the last one when the key repeats), or nullptr.
  const Member* find(std::string_view key) const;

  // Result of decoding `bytes_key`: present() when the key was there.
  bool bytes_present() const { return bytes_present_; }
  const std::optional<std::string>& bytes_error() const { return bytes_error_; }
  const ByteBuffer& bytes() const { return bytes_; }

 private:
  std::optional<std::string> split(std::string_view text, std::string_view bytes_key);

  std::vector<Member> members_;
  bool bytes_present_ = false;
  std::optional<std::string> bytes_error_;
  ByteBuffer bytes_;
};

// Reads a JSON string value from its raw text; the error describes the
// mismatch.
std::optional<std::string> read_string(std::string_view raw, std::string& out);

}  // namespace lumora::bytes
