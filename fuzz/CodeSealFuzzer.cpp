// Any CodeSeal.json an update's archive may carry: read without a crash, and a seal that reads
// writes a file form that reads back as itself.

#include "FuzzSupport.h"

#include "VelmoRelease/CodeSeal.h"
#include "VelmoShared/Coding/VelmoJSON.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const CodeSeal seal = CodeSeal::decode(body);
    Fuzz::require(CodeSeal::decode(seal.encoded()) == seal, "a seal reads back as itself");
    for (const auto& file : seal.files) Fuzz::require(file.mode <= 07777, "a mode is permission bits");
  } catch (const DecodeError&) {
  }
  return 0;
}
