#pragma once
// A message with images reaches the Mac as one message record and one record per image chunk,
// in no particular order and possibly over several reply reads. The assembly holds both until
// every chunk of a message is there, joins them, checks each image against its manifest, and
// hands out the message with its images; what does not complete within the lifetime is given
// up. Its inputs have passed the reply gate. No I/O, no log, never throws.

#include "VelmoShared/Cloud/SendPayload.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

class ImageAssembly {
 public:
  // How long a waiting message or a held chunk stays; an entry exactly this old still does.
  static constexpr std::chrono::seconds lifetime{900};
  // The most data bytes that all held chunks together may take, inclusive.
  static constexpr std::size_t maxHeldBytes = 12'582'912;

  struct Outcome {
    // Complete, every image matching its manifest; one image per manifest, in manifest order.
    struct Ready {
      SendPayload payload;
      std::vector<Sealed::Bytes> images;
      bool operator==(const Ready&) const = default;
    };
    // Every chunk came, but the images are not what the message declares.
    struct Invalid {
      SendPayload payload;
      bool operator==(const Invalid&) const = default;
    };

    std::variant<Ready, Invalid> value;

    static Outcome ready(SendPayload payload, std::vector<Sealed::Bytes> images) {
      return {Ready{std::move(payload), std::move(images)}};
    }
    static Outcome invalid(SendPayload payload) { return {Invalid{std::move(payload)}}; }

    template <typename T>
    const T* as() const noexcept {
      return std::get_if<T>(&value);
    }
    const SendPayload& payload() const noexcept;

    // "ready(rid, 2 images)" or "invalid(rid)", for test failures.
    std::string description() const;

    bool operator==(const Outcome&) const = default;
  };

  struct PartAdded {
    bool accepted = false;  // false for a repeated chunk rid or one over the byte cap
    std::vector<Outcome> outcomes;
    bool operator==(const PartAdded&) const = default;
  };

  // A message without images comes straight back ready; one with images waits for its chunks,
  // replacing a waiting message of the same rid. `keyID` is that of the record that carried it.
  std::vector<Outcome> add(SendPayload send, std::string keyID, Date now);
  // Holds a chunk, also before its message comes; the first chunk of a rid stays.
  PartAdded add(ImagePart part, std::string keyID, Date now);
  // Gives up what is older than the lifetime: the waiting messages, in ascending rid order;
  // chunks go without a trace, each on its own clock.
  std::vector<SendPayload> expire(Date now);

  std::size_t heldBytes() const noexcept { return heldBytes_; }
  std::size_t waitingCount() const noexcept { return waiting_.size(); }
  std::size_t partCount() const noexcept { return parts_.size(); }

 private:
  struct Held {
    ImagePart part;
    std::string keyID;
    Date at;
  };
  struct Waiting {
    SendPayload payload;
    std::string keyID;
    Date at;
  };

  std::vector<Outcome> collectReady();
  std::optional<Outcome> complete(const std::string& rid);

  std::map<std::string, Held, std::less<>> parts_;       // by the chunk's own rid
  std::map<std::string, Waiting, std::less<>> waiting_;  // by the message's rid
  std::size_t heldBytes_ = 0;                            // data bytes of every held chunk
};

void PrintTo(const ImageAssembly::Outcome& outcome, std::ostream* out);

}  // namespace velmo
