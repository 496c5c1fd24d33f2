#pragma once
// The one error the request store throws, from answer().

#include <exception>

namespace velmo {

class StoreError : public std::exception {
 public:
  enum class Code { notFound, alreadyResolved, invalidAnswer };

  explicit StoreError(Code code) noexcept : code_(code) {}

  Code code() const noexcept { return code_; }
  const char* what() const noexcept override;

  bool operator==(const StoreError& other) const noexcept { return code_ == other.code_; }

 private:
  Code code_;
};

}  // namespace velmo
