/*
 * Checks octets for the UTF-8 lead and continuation pattern and stores, encodes and decodes the
 * text of MUTF8String. Every value reaches text_ through the length form of setValue, so decoded
 * content that fails the check leaves the value empty.
 */
#include "connectivity/codec/MUTF8String.h"

#include <algorithm>
#include <cstring>

namespace Orx::Codec {
namespace {

// One lead octet form: the octet matches when its bits under mask equal value, and continuations
// octets must follow it.
struct LeadForm {
  uint8_t mask;
  uint8_t value;
  uint32_t continuations;
};

// Searched in order. The last two forms let five- and six-octet sequences pass.
constexpr LeadForm kLeadForms[] = {
    {0x80, 0x00, 0}, {0xE0, 0xC0, 1}, {0xF0, 0xE0, 2},
    {0xF8, 0xF0, 3}, {0xFC, 0xF8, 4}, {0xFE, 0xFC, 5},
};

}  // namespace

bool IsValidUtf8(const uint8_t* octets, uint32_t length) {
  uint32_t i = 0;
  while (i < length) {
    const LeadForm* form = std::find_if(std::begin(kLeadForms), std::end(kLeadForms),
                                        [&](const LeadForm& f) { return (octets[i] & f.mask) == f.value; });
    if (form == std::end(kLeadForms)) return false;
    // The lead and its continuations must fit in what is left: with length 2 and a two-octet lead
    // at i = 1, 1 >= 1 rejects it.
    if (form->continuations >= length - i) return false;
    for (uint32_t k = 1; k <= form->continuations; ++k)
      if ((octets[i + k] & 0xC0) != 0x80) return false;
    i += form->continuations + 1;
  }
  return true;
}

MUTF8String::MUTF8String(const char* text) : MASNType(kUniversalUtf8String) {
  if (text) setValue(text);
}

void MUTF8String::setValue(const char* text) {
  if (!text) {
    text_.clear();
    return;
  }
  setValue(text, static_cast<uint32_t>(std::strlen(text)));
}

void MUTF8String::setValue(const char* octets, uint32_t length) {
  // Copied before the old text goes, as the new one may be part of it.
  std::string copy;
  // A null or rejected text leaves copy empty, so text_ is cleared rather than kept.
  if (octets && IsValidUtf8(reinterpret_cast<const uint8_t*>(octets), length)) copy.assign(octets, length);
  text_ = std::move(copy);
}

void MUTF8String::WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*&) const {
  *out++ = static_cast<uint8_t>(identifier);
  // The length field gives the octet count, not the character count.
  WriteLengthField(GetLength(), out);
  std::copy(text_.begin(), text_.end(), out);
  out += text_.size();
}

uint32_t MUTF8String::DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length,
                                    uint32_t& pos, AsnDecodeCursor& cursor) {
  SetIdentifier(identifier);
  if (length != 0) setValue(reinterpret_cast<const char*>(data + pos), length);
  pos += length;
  cursor.CheckEnd(pos);
  return pos;
}

}  // namespace Orx::Codec
