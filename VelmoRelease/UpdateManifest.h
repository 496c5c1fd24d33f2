#pragma once
// The manifest of an update channel folder, "latest.json": which archive in the folder is the
// newest build. Archives are named "VelmoDassik-<version>-<build>.zip".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct UpdateManifest {
  std::string version;
  std::int64_t build = 0;
  std::string file;    // the archive's name in the same folder
  std::string sha256;  // 64 hexadecimal digits; this system writes lower case

  static constexpr std::string_view fileName = "latest.json";

  static std::string zipName(std::string_view version, std::int64_t build);
  // The build an archive name carries: the ASCII digits after the last "-" between
  // "VelmoDassik-" and ".zip", within the range of int64; none for any other name.
  static std::optional<std::int64_t> buildOfZipName(std::string_view name);

  // Whether `file` may be joined to the folder: at least 5 bytes, ends in ".zip", does not
  // start with ".", and holds no "/", "\" or NUL (which would end the name early).
  bool hasSafeFileName() const;

  // The file form: sorted keys, pretty-printed, "/" escaped as "\/".
  std::string encoded() const;
  // Throws DecodeError on malformed JSON or a missing or mistyped key.
  static UpdateManifest decode(std::string_view bytes);

  bool operator==(const UpdateManifest&) const = default;
};

}  // namespace velmo
