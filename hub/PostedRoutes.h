#pragma once
// The routes on which agents' own plug-ins post their turns and activity (POST /v1/messages and
// /v1/activity). Client: the Hermes plug-in.

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"

#include <cstddef>

namespace velmo {

class ConversationStore;

namespace PostedRoutes {

inline constexpr std::size_t activityBodyLimit = 4'096;

// {"ok":true} when the turn was recorded; 400 {"error":"invalid_message"} when it was refused
// or the body is too long, unreadable or not a turn.
HTTP::Response message(const HTTP::Request& request, ConversationStore& store);
// {"ok":true,"changed":true|false}; 400 {"error":"invalid_args"} when the record was refused or
// the body is too long, unreadable or not an activity.
HTTP::Response activity(const HTTP::Request& request, ConversationStore& store);

void add(HTTP::Router& router, ConversationStore& store);

}  // namespace PostedRoutes
}  // namespace velmo
