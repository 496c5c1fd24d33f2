/*
 * Makes GoogleTest print these records as compact JSON when a comparison fails. It finds PrintTo
 * through the argument's namespace, so the overloads must stay in velmo beside their types;
 * without one it falls back to a generic form such as raw bytes.
 */
#pragma once
// Readable failure messages for the records the tests compare.

#include "VelmoCore/LiveActivity/LivePushStatus.h"
#include "VelmoShared/Requests/AlwaysAllowOffer.h"
#include "VelmoShared/Requests/CommandRisk.h"
#include "VelmoShared/Requests/DisguisedText.h"
#include "VelmoShared/Requests/RequestDiff.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace velmo {

inline void PrintTo(const RequestDiff& value, std::ostream* out) { *out << value.toJSON().dump(); }
inline void PrintTo(const CommandRisk& value, std::ostream* out) { *out << value.toJSON().dump(); }
inline void PrintTo(const DisguisedText& value, std::ostream* out) { *out << value.toJSON().dump(); }
inline void PrintTo(const AlwaysAllowOffer& value, std::ostream* out) { *out << value.toJSON().dump(); }
inline void PrintTo(const LivePushStatus& value, std::ostream* out) { *out << value.toJSON().dump(); }

}  // namespace velmo
