/*
 * Awaits a store call and turns what it throws into a counted, logged false, so that a pass such
 * as publishStartCapabilities can retry instead of unwinding.
 */
#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoBridgeCore/Log/ErrorText.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<bool> AlertBridge::storeCall(asio::awaitable<void> call, std::string_view failure) {
  std::exception_ptr error;
  try {
    co_await std::move(call);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return true;
  ++counts_.storeFailures;
  setup_.log(std::string(failure) + errorText(error));
  co_return false;
}

}  // namespace velmo
