// The sealed box's request form, kept with the requests it seals so that the box itself needs
// none of the LAN vocabulary.

#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"

namespace velmo {

Sealed::Bytes Sealed::sealRequest(const RemoteRequest& request, ByteView key) {
  return seal(SealedPlaintext::encode(request.toJSON()), key, requestAAD(keyID(key)));
}

RemoteRequest Sealed::openRequest(ByteView box, ByteView key) {
  return SealedPlaintext::decode<RemoteRequest>(open(box, key, requestAAD(keyID(key))));
}

}  // namespace velmo
