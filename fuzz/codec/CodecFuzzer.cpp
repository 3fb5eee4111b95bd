// libFuzzer entry: a broken invariant is a finding.
#include <cstdio>
#include <cstdlib>

#include "fuzz/codec/CodecInputCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = Orx::Codec::Fuzz::CheckCodecInput(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "codec invariant broken: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
