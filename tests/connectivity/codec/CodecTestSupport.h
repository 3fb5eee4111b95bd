#pragma once
// Octets written as hex text ("30 03 02 01 05"), and decoding from an
// exact-size copy so that a read past the datagram is a sanitizer report.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec::Testing {

using Octets = std::vector<uint8_t>;

inline Octets FromHex(const std::string& hex) {
  Octets out;
  int high = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
inline std::string ToHex(const Octets& octets) { return ToHex(octets.data(), octets.size()); }

inline Octets EncodeOctets(const MASNType& value) {
  uint32_t length = 0;
  AsnBuffer buffer = value.Encode(&length, 0);
  return Octets(buffer.get(), buffer.get() + length);
}
inline std::string EncodeHex(const MASNType& value) { return ToHex(EncodeOctets(value)); }

// The value encoded as member [n] of a record.
inline std::string MemberHex(const MASNType& value, uint32_t n) {
  Octets out(value.EncodedSize());
  uint8_t* pos = out.data();
  value.WriteOctets(pos, value.ContextIdentifier(n));
  return ToHex(out);
}

// Decodes the octets from position 0 of an exact-size heap copy; `valid`
// gets the cursor's verdict.
template <class T>
std::unique_ptr<T> DecodeOctets(const Octets& octets, bool* valid = nullptr, uint32_t* end = nullptr) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[octets.size() + (octets.empty() ? 1 : 0)]);
  std::copy(octets.begin(), octets.end(), copy.get());
  AsnDecodeCursor cursor(static_cast<uint32_t>(octets.size()));
  auto value = std::make_unique<T>();
  uint32_t pos = value->DecodeFrom(copy.get(), cursor);
  if (valid) *valid = cursor.IsValid();
  if (end) *end = pos;
  return value;
}
template <class T>
std::unique_ptr<T> DecodeHex(const std::string& hex, bool* valid = nullptr) {
  return DecodeOctets<T>(FromHex(hex), valid);
}

}  // namespace Orx::Codec::Testing
