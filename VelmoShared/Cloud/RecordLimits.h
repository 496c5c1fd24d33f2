#pragma once
// The most bytes that a field of each kind of record in the zone may hold, so that a reader can
// refuse a larger one before holding it. The cloud keeps at most 1 MB in one record, so no kind
// is larger; the records that the bridge seals once for every paired phone grow with the phones
// and only that ceiling bounds their sealed field.

#include <cstddef>
#include <string_view>

namespace velmo::RecordLimits {

// What the cloud keeps in one record.
inline constexpr std::size_t recordBytes = 1'048'576;
// A request ("req."), message ("msg."), status ("mst."), snapshot ("cnv.") or start
// capabilities ("cap.") record, sealed for every phone.
inline constexpr std::size_t alertSealedBytes = recordBytes;
// A reply ("ans.") is sealed for one phone. The largest is an image part: 600,000 bytes of
// image as base64 in its JSON, some 800,000 bytes.
inline constexpr std::size_t replySealedBytes = recordBytes;
// A reply's key id has 16 hexadecimal digits.
inline constexpr std::size_t keyIDBytes = 64;
// The readable fields (an agent, a kind, a label of 64 characters), and any field that the
// kind does not carry.
inline constexpr std::size_t readableBytes = 4096;

// The limit of the field `key` in a record of this type and name; the cloud's own ceiling for
// records of types that are not ours.
std::size_t maxFieldBytes(std::string_view type, std::string_view name, std::string_view key);

}  // namespace velmo::RecordLimits
