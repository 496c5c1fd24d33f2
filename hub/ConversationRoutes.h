#pragma once
// The loopback routes that read and forget conversations: the list (each conversation with its
// newest message), one conversation whole, and its forgetting, which the event stream announces.
// Every copy handed out says whether the phone may send to it, from messaging.json as it is at
// that moment. Clients: the cloud bridge and the menu-bar app.

#include "hub/ConversationServices.h"
#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"

namespace velmo::ConversationRoutes {

// GET /v1/conversations: every conversation, newest first, each with only its newest message.
HTTP::Response list(ConversationStore& store, const MessagingSettings& settings);

// GET /v1/conversations/:agent/:session: the conversation with all its messages; 404
// {"error":"unknown_conversation"} when there is none or a parameter is empty.
HTTP::Response get(const HTTP::Request& request, const ConversationServices& services);

// DELETE /v1/conversations/:agent/:session: {"ok":true}, or 404 {"error":"unknown_conversation"}.
HTTP::Response forget(const HTTP::Request& request, ConversationStore& store);

// Registers the list, then fetching and forgetting one conversation.
void add(HTTP::Router& router, const ConversationServices& services);

}  // namespace velmo::ConversationRoutes
