#pragma once
// SEQUENCE OF: an ordered list of owned elements of one record class. The
// elements are written with their universal identifiers (0x30 for PDUs, 0x31
// for SETs); received elements are decoded whatever their identifiers, each
// within its own length, and appended to what the list already holds.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec {

// What tools need to walk and fill any list without knowing its element type.
class MAsnSequenceOfBase : public MASNType {
 public:
  virtual size_t count() const = 0;
  virtual MASNType& ElementAt(size_t index) = 0;
  virtual const MASNType& ElementAt(size_t index) const = 0;
  // Appends a new element at its defaults and returns it.
  virtual MASNType& AddDefault() = 0;

 protected:
  MAsnSequenceOfBase() : MASNType(kUniversalSequence) {}
};

template <class T>
class MAsnSequenceOf : public MAsnSequenceOfBase {
 public:
  MAsnSequenceOf() = default;
  MAsnSequenceOf(const MAsnSequenceOf& other) : MAsnSequenceOfBase(other) {
    elements_.reserve(other.elements_.size());
    for (const auto& element : other.elements_) elements_.push_back(std::make_unique<T>(*element));
  }
  MAsnSequenceOf& operator=(const MAsnSequenceOf& other) {
    if (this != &other) *this = MAsnSequenceOf(other);
    return *this;
  }
  MAsnSequenceOf(MAsnSequenceOf&&) = default;
  MAsnSequenceOf& operator=(MAsnSequenceOf&&) = default;

  MASNType* Clone() const override { return new MAsnSequenceOf(*this); }

  // Appends the element and takes ownership of it.
  void addMember(T* element) { addMember(std::unique_ptr<T>(element)); }
  void addMember(std::unique_ptr<T> element) {
    element->SetTag(kTagClassUniversal, 0);
    elements_.push_back(std::move(element));
  }

  size_t count() const override { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  T* at(size_t index) const { return index < elements_.size() ? elements_[index].get() : nullptr; }
  // Walks the elements in order: for (const auto& element : list).
  auto begin() const { return elements_.begin(); }
  auto end() const { return elements_.end(); }
  // Deletes the element at the index (nothing when out of range).
  void erase(size_t index) {
    if (index < elements_.size()) elements_.erase(elements_.begin() + static_cast<ptrdiff_t>(index));
  }
  // Deletes every element the predicate selects; returns how many.
  template <class Predicate>
  size_t EraseIf(Predicate predicate) {
    size_t before = elements_.size();
    std::erase_if(elements_, [&](const std::unique_ptr<T>& element) { return predicate(*element); });
    return before - elements_.size();
  }
  void clear() { elements_.clear(); }

  MASNType& ElementAt(size_t index) override { return *elements_.at(index); }
  const MASNType& ElementAt(size_t index) const override { return *elements_.at(index); }
  MASNType& AddDefault() override {
    addMember(std::make_unique<T>());
    return *elements_.back();
  }

  // The same number of elements, equal place by place.
  bool IsEqual(const MAsnSequenceOf& other) const {
    return std::equal(elements_.begin(), elements_.end(), other.elements_.begin(), other.elements_.end(),
                      [](const auto& a, const auto& b) { return a->IsEqual(*b); });
  }
  bool IsEqual(const MAsnSequenceOf* other) const { return other && IsEqual(*other); }
  // Kept for the protocol's interface; they answer false.
  bool QueryElement(const T*, uint32_t) const { return false; }
  bool QueryElements(const MAsnSequenceOf*, bool) const { return false; }

  void SetTag(int tagClass, int tagNumber) override {
    for (auto& element : elements_) element->SetTag(kTagClassUniversal, 0);
    MASNType::SetTag(tagClass, tagNumber);
  }

  uint32_t GetContentLength() const override {
    uint32_t length = 0;
    for (const auto& element : elements_) length += element->EncodedSize();
    return length;
  }

  // Not inlined, as a record's (AsnRecord.h).
  [[gnu::noinline]] uint32_t MeasureContent(AsnSizes& sizes) const override {
    const size_t slot = sizes.Add();
    uint32_t length = 0;
    for (const auto& element : elements_) length += EncodedSizeFor(element->MeasureContent(sizes));
    sizes.Set(slot, length);
    return length;
  }

  [[gnu::noinline]] void WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*& next) const override {
    *out++ = static_cast<uint8_t>(identifier);
    WriteLengthField(*next++, out);
    for (const auto& element : elements_) element->WriteMeasured(out, element->UniversalIdentifier(), next);
  }

  uint32_t DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                         AsnDecodeCursor& cursor) override {
    SetIdentifier(identifier);
    // Each element within the list's own length and within its own: an
    // element that runs past would take the next one's octets as its members.
    const uint64_t end = uint64_t{pos} + length;
    while (cursor.IsValid() && cursor.CheckEnd(pos) && pos < end) {
      uint32_t elementIdentifier = ReadIdentifier(data, pos, cursor);
      uint32_t elementLength = ReadLengthWithin(data, pos, end, cursor);
      if (!cursor.IsValid()) break;
      auto element = std::make_unique<T>();
      element->DecodeContent(data, elementIdentifier, elementLength, pos, cursor);
      elements_.push_back(std::move(element));
    }
    return pos;
  }

  void WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string& name,
                            uint32_t range, const AsnRandom& random) const override {
    for (const char* node : {"pNode1", "pNode2"}) T().WriteAssignmentLines(out, "", node, range, random);
    for (const char* node : {"pNode1", "pNode2"}) {
      out += "\t" + prefix + name + ".addMember(" + node + ");\n";
      out += "\t_" + prefix + name + ".append(_" + node + ");\n";
    }
  }

 private:
  std::vector<std::unique_ptr<T>> elements_;
};

}  // namespace Orx::Codec
