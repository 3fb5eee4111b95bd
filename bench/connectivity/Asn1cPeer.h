#pragma once
// The benchmark's peer: asn1c-generated C for DeviceRows.asn1, kept behind
// this small interface so that its global C names never meet the codec's.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bench/connectivity/CodecBenchValues.h"

namespace Orx::Bench::Asn1c {

// A value built in asn1c's structures; freed by asn1c's own free routine.
class Row {
 public:
  explicit Row(const RowValues& values);
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  // DER into the buffer; the encoded length, or -1 when it does not fit.
  ptrdiff_t Encode(uint8_t* buffer, size_t capacity) const;

 private:
  void* value_;
};

class List {
 public:
  explicit List(const ListValues& values);
  ~List();
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ptrdiff_t Encode(uint8_t* buffer, size_t capacity) const;

 private:
  void* value_;
};

// BER-decodes a whole row or list PDU into a new value and frees it; false
// when asn1c refuses the octets.
bool DecodeRow(const uint8_t* data, size_t length);
bool DecodeList(const uint8_t* data, size_t length);

}  // namespace Orx::Bench::Asn1c
