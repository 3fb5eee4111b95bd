#pragma once
// UTF8String: a text checked to be UTF-8 (lead and continuation octets only;
// overlong forms and code-point ranges are not examined). A text that is not
// valid UTF-8 leaves the value empty. getValue gives null for an empty text,
// however it became empty; callers treat null as empty.

#include <string>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec {

class MUTF8String : public MASNType {
 public:
  explicit MUTF8String(const char* text = nullptr);
  MUTF8String(const MUTF8String&) = default;
  MUTF8String& operator=(const MUTF8String&) = default;

  MASNType* Clone() const override { return new MUTF8String(*this); }

  // The text, NUL-terminated; null when empty. A text that held a 00 octet
  // is cut there by C readers: GetLength gives the whole content.
  const char* getValue() const { return text_.empty() ? nullptr : text_.c_str(); }
  uint32_t GetLength() const { return static_cast<uint32_t>(text_.size()); }
  // Stores a copy when valid UTF-8, else leaves the value empty; a null text
  // is not valid.
  void setValue(const char* text);
  void setValue(const char* octets, uint32_t length);
  using MASNType::setValue;

  bool IsEqual(const MUTF8String& other) const { return text_ == other.text_; }
  bool IsNotEqual(const MUTF8String& other) const { return !IsEqual(other); }

  uint32_t GetContentLength() const override { return GetLength(); }
  uint32_t MeasureContent(AsnSizes&) const override { return GetLength(); }
  void WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*&) const override;
  uint32_t DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                         AsnDecodeCursor& cursor) override;

 private:
  std::string text_;
};

bool IsValidUtf8(const uint8_t* octets, uint32_t length);

}  // namespace Orx::Codec
