#include "hub/HubRouter.h"

#include "hub/AuthMiddleware.h"
#include "hub/JSONResponse.h"
#include "VelmoShared/Velmo.h"

namespace velmo {
namespace asio = boost::asio;

HTTP::Response healthReply() {
  std::string body = "{\"ok\":true,\"version\":\"";
  body += Velmo::version;
  body += "\"}";
  return json(std::move(body), 200);
}

HTTP::Router makeRouter(const RouterServices& services) {
  HTTP::Router router;
  router.addGuard([auth = AuthMiddleware(services.token)](const HTTP::Request& request) { return auth.handle(request); });
  router.setFallback([](const HTTP::Request&) -> asio::awaitable<HTTP::Response> { co_return notFound(); });

  router.get("/health", [](const HTTP::Request&) -> asio::awaitable<HTTP::Response> { co_return healthReply(); });

  auto hook = [hook = HookRoute::Services{services.store, services.home, services.presenceSource,
                                          &services.phoneActivity, services.clock}](
                  const HTTP::Request& request) { return HookRoute::handle(request, hook); };
  router.post("/v1/hooks/:agent", hook, HookRoute::bodyLimit());
  // A hook without an agent name is still the hook route's: it answers {}.
  router.post("/v1/hooks/", hook, HookRoute::bodyLimit());
  return router;
}

}  // namespace velmo
