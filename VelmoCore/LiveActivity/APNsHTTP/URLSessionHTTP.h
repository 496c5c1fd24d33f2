#pragma once
// The HTTP exchange the hub's direct APNs transport uses: one URL session for every push, so
// the HTTP/2 connection to APNs is kept and shared. A reply that is not HTTP and libcurl's
// failures (no connection, time-out, TLS) come out as DirectAPNsTransport::HTTPError "curl
// <code>"; a cancelled exchange throws operation_aborted.
//
// The session belongs to the executor's loop: call the function there, and let the last copy
// go there too.

#include "Platform/Time/Clock.h"
#include "VelmoCore/LiveActivity/DirectAPNsTransport.h"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <optional>

namespace velmo::APNs {

// With `caFile`, those trust anchors in place of the system's.
DirectAPNsTransport::HTTP urlSessionHTTP(const boost::asio::any_io_executor& executor, Clock& clock,
                                         std::optional<std::filesystem::path> caFile);

}  // namespace velmo::APNs
