/*
 * Maps each error code to a fixed text; the texts are string literals, so the returned pointer
 * outlives the error object.
 */
#include "VelmoCore/RequestStore/StoreError.h"

namespace velmo {

const char* StoreError::what() const noexcept {
  switch (code_) {
    case Code::notFound:
      return "no such request";
    case Code::alreadyResolved:
      return "the request is already resolved";
    case Code::invalidAnswer:
      return "the answer does not fit the request";
  }
  return "request store error";
}

}  // namespace velmo
