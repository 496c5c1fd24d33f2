/*
 * Builds the lock-screen state in one pass. Open requests are sorted and reduced to one waiting
 * row per session, then conversations without a waiting row add working or done rows if recent
 * enough. Rows are ranked and cut before titles and asks are built, so that text work is done for
 * at most three. The pending count, decision and deadline come from the full list of open
 * requests, the Mac name from the kept rows. Both public entry points wrap their requests in
 * references for one shared function, so the caller's vectors must stay unchanged during the call.
 */
#include "VelmoShared/LiveActivity/LiveActivityReducer.h"

#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/Text/MarkdownText.h"
#include "VelmoShared/Text/ProjectFolder.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Text/TimeZone.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

namespace velmo {
namespace {

using Phase = LiveActivityState::Session::Phase;

// A request and its Mac, where they lie.
struct RequestRef {
  // Borrowed, like the pointer below: both must outlive the reduction that uses them.
  std::string_view macID;
  const VelmoRequest* request;
};

// A row before it is named: only the rows kept get a title and an ask.
struct Row {
  int rank = 0;  // 0 waiting, 1 working, 2 done
  Date since;
  // Exactly one of request and session is set; macID() relies on this when it falls back to the
  // session.
  const RequestRef* request = nullptr;
  const LiveActivityReducer::SessionInput* session = nullptr;

  std::string_view macID() const { return request ? request->macID : std::string_view(session->macID); }
};

// Requests and conversations must build this key from the same parts in the same order, since a
// match is what stops a waiting session from getting a second row.
std::string sessionKey(std::string_view macID, std::string_view agent, std::string_view session) {
  std::string key;
  key.reserve(macID.size() + agent.size() + session.size() + 2);
  key.append(macID).append("|").append(agent).append("|").append(session);
  return key;
}

bool startsWithWhiteSpace(std::string_view character) {
  const std::u32string scalars = Text::scalars(character);
  return !scalars.empty() && Text::isWhiteSpace(scalars.front());
}

// Hours and minutes are padded to two digits, so five past nine gives "Session · 09:05". The
// result is never empty, which makes it the last resort of both title functions.
std::string startedTitle(Date date, const TimeZone& timeZone) {
  const auto time = timeZone.clockTime(date);
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
  return std::string("Session \u00B7 ") + text;
}

// A missing path, an empty path and a path without a name all give nullopt, so callers have one
// test before they try the next source.
std::optional<std::string> folderName(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  std::string name = ProjectFolder::name(*path);
  if (name.empty()) return std::nullopt;
  return name;
}

// Titles come from what agents and users typed and reach every lock screen, plain state
// included, so the texts that may hold a secret are masked like ask summaries.
std::string sessionTitle(const Conversation& conversation, const TimeZone& timeZone) {
  // Each source is skipped when it clips to nothing, for example a title of spaces. Masking comes
  // before clipping so that it sees the whole text, not a secret cut short.
  if (conversation.title) {
    std::string title = LiveActivityReducer::clip(LiveAsk::mask(*conversation.title));
    if (!title.empty()) return title;
  }
  if (const auto folder = folderName(conversation.cwd)) {
    std::string title = LiveActivityReducer::clip(*folder);
    if (!title.empty()) return title;
  }
  // The first user message that still has visible text after its Markdown is removed gives the
  // title; later ones are not read.
  for (const auto& message : conversation.messages) {
    if (message.role() != ConversationMessage::Role::user) continue;
    std::string title = LiveActivityReducer::clip(LiveAsk::mask(MarkdownText::plain(message.text())));
    if (!title.empty()) return title;
  }
  // The time shown is that of the first message, else the start of the activity, else the last
  // update.
  Date start = conversation.updatedAt;
  if (!conversation.messages.empty()) {
    start = conversation.messages.front().createdAt();
  } else if (conversation.activity) {
    start = conversation.activity->since;
  }
  return startedTitle(start, timeZone);
}

std::string waitingTitle(const RequestRef& input, const std::vector<LiveActivityReducer::SessionInput>& sessions,
                         const TimeZone& timeZone) {
  const VelmoRequest& request = *input.request;
  // A request that names a known session takes that session's title, so the row keeps its name
  // when it changes from working to waiting. Mac, agent and session id must all match, as in
  // sessionKey.
  if (request.session) {
    for (const auto& session : sessions) {
      if (session.macID == input.macID && session.conversation.agent() == request.agent &&
          session.conversation.sessionID() == *request.session) {
        return sessionTitle(session.conversation, timeZone);
      }
    }
  }
  if (const auto folder = folderName(request.cwd)) {
    std::string title = LiveActivityReducer::clip(*folder);
    if (!title.empty()) return title;
  }
  return startedTitle(request.createdAt, timeZone);
}

}  // namespace

// A request expiring exactly at `now` is already closed; one without an expiry stays open until
// its state changes.
bool LiveActivityReducer::isOpen(const VelmoRequest& request, Date now) noexcept {
  return request.state == VelmoRequest::State::pending &&
         (request.kind == VelmoRequest::Kind::permission || request.kind == VelmoRequest::Kind::question) &&
         (!request.expiresAt || *request.expiresAt > now);
}

// The id breaks ties, so requests created at the same instant keep one order whatever order they
// arrive in.
bool LiveActivityReducer::opensBefore(const VelmoRequest& a, const VelmoRequest& b) noexcept {
  if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
  return a.id < b.id;
}

bool LiveActivityReducer::allowsOnlyInTheApp(const VelmoRequest& request) noexcept {
  return request.kind == VelmoRequest::Kind::permission &&
         (request.disguised || (request.risk && request.risk->level() == CommandRisk::Level::high));
}

std::string LiveActivityReducer::clip(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // White space is tested first because tabs and line breaks are control characters too: dropping
  // them would join words, while "a", tab, "b" has to become "a b".
  for (const char32_t scalar : Text::scalars(text)) {
    if (Text::isWhiteSpace(scalar) ||
        (!Text::isControlOrFormat(scalar) && !Text::isDefaultIgnorable(scalar))) {
      Text::appendUTF8(kept, scalar);
    }
  }
  // Words are the runs between white-space characters, a character (a grapheme cluster)
  // counting as white space when its first scalar is; they are joined by single spaces.
  std::vector<std::string_view> characters;
  // A space is held back until another character follows, so trailing white space is never added,
  // and it is not held at all before the first character. The views point into `kept`, which must
  // not change from here on.
  bool spaceBefore = false;
  for (const std::string_view character : Text::characterViews(kept)) {
    if (startsWithWhiteSpace(character)) {
      spaceBefore = !characters.empty();
      continue;
    }
    if (spaceBefore) {
      characters.push_back(" ");
      spaceBefore = false;
    }
    characters.push_back(character);
  }
  std::size_t count = characters.size();
  // A text of exactly 32 characters stays whole. One of 40 keeps its first 31, or 30 if the 31st
  // is a space, and then gets the ellipsis, so the result never exceeds 32.
  if (count > maxTitleLength) {
    count = maxTitleLength - 1;
    while (count > 0 && characters[count - 1] == " ") --count;
  }
  std::string tidy;
  for (std::size_t i = 0; i < count; ++i) tidy.append(characters[i]);
  if (count < characters.size()) tidy.append(Text::ellipsis);
  return tidy;
}

namespace {

// `pending` is taken by value and owns the references that `open` and the rows point to, so it
// must not be changed or moved from once `open` is filled.
std::optional<LiveActivityState> reduce(const std::vector<LiveActivityReducer::SessionInput>& sessions,
                                        std::vector<RequestRef> pending,
                                        const std::map<std::string, std::string>& macNames, Date now,
                                        const TimeZone& timeZone) {
  using Reducer = LiveActivityReducer;
  std::vector<const RequestRef*> open;
  for (const auto& input : pending) {
    if (Reducer::isOpen(*input.request, now)) open.push_back(&input);
  }
  // Stable, so requests of different Macs with equal times and ids keep their input order.
  std::stable_sort(open.begin(), open.end(),
                   [](const RequestRef* a, const RequestRef* b) { return Reducer::opensBefore(*a->request, *b->request); });

  // Only the oldest pending request of a session makes a row; one without a session is its own.
  std::unordered_set<std::string> waiting;
  std::vector<Row> rows;
  for (const RequestRef* input : open) {
    const VelmoRequest& request = *input->request;
    // The list is sorted, so the first insertion of a key is the session's oldest request and
    // later ones are skipped. A request without a session uses its own id as the session part.
    if (!waiting.insert(sessionKey(input->macID, request.agent, request.session.value_or(request.id))).second) continue;
    rows.push_back(Row{0, request.createdAt, input, nullptr});
  }
  for (const auto& input : sessions) {
    const Conversation& conversation = input.conversation;
    // A session that waits gets no second row, even if its activity says it is working.
    if (waiting.contains(sessionKey(input.macID, conversation.agent(), conversation.sessionID()))) continue;
    if (!conversation.activity) continue;
    // Both limits are inclusive: a session done for exactly 600 seconds still shows. A start later
    // than `now` gives a negative age and passes as well.
    const auto age = now - conversation.activity->since;
    if (conversation.activity->state == SessionActivity::State::done && age <= Reducer::quietWindow) {
      rows.push_back(Row{2, conversation.activity->since, nullptr, &input});
    } else if (conversation.activity->state == SessionActivity::State::working && age <= Reducer::maxWorking) {
      rows.push_back(Row{1, conversation.activity->since, nullptr, &input});
    }
  }
  if (rows.empty()) return std::nullopt;

  // Waiting sessions oldest first, the others newest first.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.rank == 0 ? a.since < b.since : a.since > b.since;
  });
  // Cutting after the sort lets waiting rows push out the rest: two waiting, two working and one
  // done leave both waiting rows and the newer working one.
  if (rows.size() > Reducer::maxSessions) rows.resize(Reducer::maxSessions);

  LiveActivityState state;
  // Filled from the kept rows alone, so a Mac whose rows were all cut does not hide the name of
  // the one still shown.
  std::set<std::string_view> macs;
  for (const Row& row : rows) {
    macs.insert(row.macID());
    if (row.request) {
      const VelmoRequest& request = *row.request->request;
      state.sessions.push_back(LiveActivityState::Session{request.agent, waitingTitle(*row.request, sessions, timeZone),
                                                          Phase::waitingForYou(request.kind), request.createdAt,
                                                          LiveAsk::of(request)});
    } else {
      const Conversation& conversation = row.session->conversation;
      state.sessions.push_back(LiveActivityState::Session{
          conversation.agent(), sessionTitle(conversation, timeZone),
          row.rank == 2 ? Phase::done() : Phase::working(), row.since, std::nullopt});
    }
  }
  // Counts requests, not rows: one session with five open asks makes one row and a count of 5.
  state.pendingCount = static_cast<std::int64_t>(open.size());
  // With several asks open, neither a decision nor a deadline is set, since either would have to
  // pick one of them. A single question gets its deadline but no decision.
  if (open.size() == 1) {
    const RequestRef& only = *open.front();
    const VelmoRequest& request = *only.request;
    if (request.kind == VelmoRequest::Kind::permission) {
      state.decision = LiveActivityState::Decision{std::string(only.macID), request.id, request.agent,
                                                   Reducer::clip(request.title), Reducer::allowsOnlyInTheApp(request)};
    }
    state.deadline = request.expiresAt;
  }
  // A Mac missing from macNames leaves the name unset.
  if (macs.size() == 1) {
    const auto name = macNames.find(std::string(*macs.begin()));
    if (name != macNames.end()) state.macName = name->second;
  }
  return state;
}

}  // namespace

std::optional<LiveActivityState> LiveActivityReducer::state(const std::vector<SessionInput>& sessions,
                                                            const std::vector<RequestInput>& pending,
                                                            const std::map<std::string, std::string>& macNames,
                                                            Date now, const TimeZone& timeZone) {
  // The references point into the caller's vector and are used only until reduce returns.
  std::vector<RequestRef> refs;
  refs.reserve(pending.size());
  for (const RequestInput& input : pending) refs.push_back({input.macID, &input.request});
  return reduce(sessions, std::move(refs), macNames, now, timeZone);
}

std::optional<LiveActivityState> LiveActivityReducer::state(const std::vector<SessionInput>& sessions,
                                                            std::string_view macID,
                                                            const std::vector<VelmoRequest>& pending,
                                                            const std::map<std::string, std::string>& macNames,
                                                            Date now, const TimeZone& timeZone) {
  std::vector<RequestRef> refs;
  refs.reserve(pending.size());
  // All references share the one macID view, so this form needs no RequestInput copies.
  for (const VelmoRequest& request : pending) refs.push_back({macID, &request});
  return reduce(sessions, std::move(refs), macNames, now, timeZone);
}

}  // namespace velmo
