#pragma once
// Every message type built by flatc-generated code from the test schema (an
// independent transcription of the wire format), with a check of the view
// our decoder must make of it.

#if __has_include("orx_generated.h")
#include "orx_generated.h"
#define ORX_HAVE_TEST_SCHEMA 1
#endif

#ifdef ORX_HAVE_TEST_SCHEMA

#include <functional>
#include <memory>
#include <vector>

#include "tests/messages/MessageTestSupport.h"

namespace orx_test {

using MessagePtr = std::shared_ptr<IOrxMessage>;

struct OracleCase {
  const char* name;
  MessageType type;
  CategoryType categoryType;
  Category category;
  int unionIndex;
  // Builds the category table (after the envelope's vectors, as our encoder does).
  std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)> buildCategory;
  // Checks the view's class and getters.
  std::function<void(const MessagePtr&)> check;
};

// One case per assigned message type.
const std::vector<OracleCase>& OracleCases();
const OracleCase& OracleCaseOf(MessageType type);

// The whole buffer of a case, built by flatc-generated code.
SharedBuffer BuildOracle(const OracleCase& c, const EnvelopeValues& envelope);
SharedBuffer BuildOracle(MessageType type);

}  // namespace orx_test

#endif  // ORX_HAVE_TEST_SCHEMA
