/*
 * Builds the loopback API's router once: a token guard, a fallback and then the routes, some
 * declared here and the rest added by the route modules. The handlers outlive the call to
 * makeRouter, so they hold copies or references to the long-lived services and never a reference
 * to the RouterServices struct. The request store is the shared centre: hooks, MCP tools, the
 * request routes and the event stream are all handed the same one. The order of the calls is the
 * order of registration.
 */
#include "hub/HubRouter.h"

#include "hub/AuthMiddleware.h"
#include "hub/ConversationRoutes.h"
#include "hub/EventStream.h"
#include "hub/JSONResponse.h"
#include "hub/LiveTokensRoute.h"
#include "hub/McpEndpoint.h"
#include "hub/PostedRoutes.h"
#include "hub/MessagingRoutes.h"
#include "hub/RequestRoutes.h"
#include "hub/StartRoutes.h"
#include "VelmoShared/Velmo.h"

#include <boost/asio/this_coro.hpp>

#include <vector>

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

  // Unlike the handlers that return a response, this one is given a Reply to answer through and
  // returns nothing. Both hook paths below copy it.
  auto hook = [hook = HookRoute::Services{services.store, services.home, services.presenceSource,
                                          &services.phoneActivity, services.clock,
                                          services.conversations.store}](
                  HTTP::Request request, HTTP::Reply reply) { HookRoute::handle(std::move(request), hook, reply); };
  router.addLater("POST", "/v1/hooks/:agent", hook, HookRoute::bodyLimit());
  // A hook without an agent name is still the hook route's: it answers {}.
  router.addLater("POST", "/v1/hooks/", hook, HookRoute::bodyLimit());

  // Capturing this reference by reference binds the handler to the store itself, so it stays valid
  // after services is gone.
  RequestStore& store = services.store;
  router.post("/mcp", [&store](const HTTP::Request& request) { return MCP::route(request, store); },
              MCP::bodyLimit());

  RequestRoutes::add(router, RequestRoutes::Services{store, services.pairings, services.macName, services.presence});

  ConversationRoutes::add(router, services.conversations);
  PostedRoutes::add(router, services.conversations.store);
  MessagingRoutes::add(router, services.conversations);

  LiveTokensRoute::add(router, services.live, services.pairings);

  // Without a starter these routes are not registered at all, whereas the live-token route is
  // added even with a null sink and answers for itself.
  if (services.conversations.starter) StartRoutes::add(router, *services.conversations.starter);

  // Each source of the event stream is one entry, subscribed in this order.
  const std::vector<EventStream::Source> sources{
      EventStream::requestEvents(store),
      EventStream::conversationChanges(services.conversations.store, services.conversations.messaging),
      EventStream::forgottenConversations(services.conversations.store),
  };
  router.get("/v1/events", [sources, &clock = services.clock](const HTTP::Request&) -> asio::awaitable<HTTP::Response> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    co_return EventStream::open(sources, clock, executor);
  });
  return router;
}

}  // namespace velmo
