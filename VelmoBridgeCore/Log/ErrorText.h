#pragma once
// An error as the bridge log writes it: its domain, one space and its code in decimal, never
// its message ("CKErrorDomain 9", "curl 7"). The menu matches some of these texts exactly.

#include <exception>
#include <string>

namespace velmo {

std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);

}  // namespace velmo
