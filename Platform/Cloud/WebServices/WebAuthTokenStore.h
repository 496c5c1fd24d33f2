#pragma once
// Where the signed-in user's web auth token lives between requests. The service takes each
// token for one round trip and answers with the next, so a holder reads the token, sends it and
// stores the next one, all while it holds the store: no other thread or program may send the
// same token in between.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class WebAuthTokenStore {
 public:
  // Held while it lives.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~WebAuthTokenStore() = default;

  // Waits until nobody else holds the store. Throws std::exception when it cannot be held.
  virtual std::unique_ptr<Hold> hold() = 0;
  // The token; nothing when none is kept. Throws std::exception when it cannot be read.
  virtual std::optional<std::string> load() = 0;
  // Keeps this token in place of the last. Throws std::exception when it cannot.
  virtual void save(std::string_view token) = 0;
  // Keeps none: the user signed out. Throws std::exception when it cannot.
  virtual void remove() = 0;
  // Keeps none, and that it was the service that ended the sign-in (AUTHENTICATION_REQUIRED),
  // until a token is saved or remove() is called. Throws std::exception when it cannot.
  virtual void signOutByService() = 0;
};

}  // namespace velmo
