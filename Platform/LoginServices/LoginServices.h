#pragma once
// The hub as a service the user's login starts, and the app as a login item, behind one small
// interface so that setup can run against a fake.

namespace velmo {

enum class AppService { hub, app };

enum class ServiceStatus { notRegistered, enabled, requiresApproval, notFound };

class LoginServices {
 public:
  virtual ~LoginServices() = default;
  // Never fails.
  virtual ServiceStatus status(AppService service) const = 0;
  virtual void registerService(AppService service) const = 0;
  virtual void unregisterService(AppService service) const = 0;
  // Where the user would approve a service that needs approval.
  virtual void openLoginItemsSettings() const = 0;
};

}  // namespace velmo
