/*
 * Holds the conversations in memory, brings them up to date from hooks and phone messages, and
 * saves them to a file. Conversations are shared immutable objects: a change copies one, edits the
 * copy and puts it back through store, and most changes then go through changed, which schedules a
 * write, raises the version, sends an event and wakes waiters. Beside them, under the same session
 * key, stand the listeners, leases and queues that carry phone messages to an agent. State is used
 * without locks, so calls belong on the store's executor; only encoding and file output run on the
 * writer, from a snapshot.
 */
#include "VelmoCore/Conversations/ConversationStore.h"

#include "Platform/Time/Timer.h"
#include "VelmoCore/Actors/ChangeStreamImpl.h"
#include "VelmoCore/Conversations/ConversationFile.h"
#include "VelmoShared/Start/StartFolders.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Text/ProjectFolder.h"
#include "VelmoShared/Text/Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace velmo {

// ChangeStreamImpl.h is included here, and these lines instantiate the stream templates for the
// two event types the store sends.
template class ChangeStream<Conversation>;
template class ChangeFeed<Conversation>;
template class ChangeStream<ConversationForgottenEvent>;
template class ChangeFeed<ConversationForgottenEvent>;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Role = ConversationMessage::Role;
using State = DeliveryStatus::State;
using Activity = SessionActivity::State;

namespace {

// A file that is there but is not a readable conversations file is kept under another name, so
// that the next write does not replace what it holds. A folder in its place is left alone: the
// writes fail until it goes.
void setAside(const fs::path& file) {
  // The error_code forms keep this from throwing, so a failed rename simply leaves the file where
  // it is. symlink_status does not follow a link, so a link is itself renamed and its target is
  // left alone.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (error || !(fs::is_regular_file(status) || fs::is_symlink(status))) return;
  fs::path aside = file;
  aside += ConversationStore::unreadableSuffix;
  fs::rename(file, aside, error);
}

void appendMessage(Conversation& conversation, ConversationMessage message) {
  std::vector<ConversationMessage>& messages = conversation.messages;
  messages.push_back(std::move(message));
  if (messages.size() > ConversationStore::perSession) {
    // After one message too many, exactly the oldest goes: with a cap of 30, the 31st pushes out
    // the first.
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(ConversationStore::perSession));
  }
}

// A prompt the agent's hook reports again: the last message, or a phone message of the trailing
// run of user messages, says the same.
bool isRepeatedPrompt(const Conversation& conversation, std::string_view text) {
  // Take a trailing run of a phone message "a" and then a typed "b". Another "a" is a repeat,
  // found by the loop through its delivery status; had the first "a" been typed, it would not be.
  // An assistant message ends the run, so the same prompt after a reply counts as new.
  const std::vector<ConversationMessage>& messages = conversation.messages;
  if (messages.empty()) return false;
  if (messages.back().role() == Role::user && Text::canonicallyEquivalent(messages.back().text(), text)) return true;
  for (auto it = messages.rbegin(); it != messages.rend() && it->role() == Role::user; ++it) {
    if (it->delivery && Text::canonicallyEquivalent(it->text(), text)) return true;
  }
  return false;
}

}  // namespace

// MARK: Records of the store

// One waitForChange call, registered until a change or its own end.
struct ConversationStore::Waiter {
  explicit Waiter(ConversationStore& store) : store(&store), timer(store.executor_, store.clock_) {
    store.waiters_.push_back(this);
  }
  // A waiter the store has resumed has no store pointer any more, and by now the store may be
  // gone. Otherwise the waiter must leave the list, which holds raw pointers; for the same reason
  // it cannot be copied.
  ~Waiter() {
    if (store) std::erase(store->waiters_, this);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  ConversationStore* store;  // while registered
  Timer timer;
};

// The scheduled write: its timer, and the store until the write starts or is replaced.
struct ConversationStore::PendingWrite {
  explicit PendingWrite(ConversationStore& store) : store(&store), timer(store.executor_, store.clock_) {}

  ConversationStore* store;
  Timer timer;
};

// One listen call from its registration until its end. While `store` is set the wait is the
// listener of `key`, whose continuation resumes it; a wait that ends otherwise (its deadline, its
// coroutine cancelled, or dropped unawaited) ends its listener itself.
struct ConversationStore::ListenWait {
  ListenWait(ConversationStore& store, std::string key)
      : store(&store), key(std::move(key)), id(SecureRandom::uuidString(false)), timer(store.executor_, store.clock_) {}
  // endListener calls this wait's own continuation, which runs resume while the members still
  // exist and leaves no callback pointing at a destroyed wait.
  ~ListenWait() {
    if (store) store->endListener(key, id, ListenOutcome::cancelled());
  }
  ListenWait(const ListenWait&) = delete;
  ListenWait& operator=(const ListenWait&) = delete;

  void resume(ListenOutcome result) {
    // Cleared first, so neither the destructor nor awaitListen ends the listener a second time.
    // The outcome is set before the cancel, because the cancel is what wakes the coroutine that
    // reads it.
    store = nullptr;
    outcome = std::move(result);
    timer.cancel();
  }

  ConversationStore* store;  // while its listener is installed
  std::string key;
  std::string id;
  Timer timer;
  std::optional<ListenOutcome> outcome;
};

// The periodic listener sweep; the store lets go of it when it goes.
struct ConversationStore::Sweeper {
  explicit Sweeper(ConversationStore& store) : store(&store), timer(store.executor_, store.clock_) {}

  ConversationStore* store;
  Timer timer;
};

// What one write puts in the file, in file order. The writer fills in the entries that were not
// encoded yet; the loop keeps them for the next write.
struct ConversationStore::Snapshot {
  fs::path file;
  std::vector<std::shared_ptr<const Conversation>> conversations;
  // Runs parallel to conversations, index by index; a null entry still has to be encoded.
  std::vector<std::shared_ptr<const std::string>> entries;
};

// MARK: Construction

ConversationStore::ConversationStore(asio::any_io_executor executor, Clock& clock)
    : executor_(std::move(executor)),
      clock_(clock),
      events_(executor_, clock, streamBuffer),
      forgets_(executor_, clock, streamBuffer),
      startedAt_(clock.date()),
      self_(std::make_shared<ConversationStore*>(this)) {}

ConversationStore::ConversationStore(asio::any_io_executor executor, Clock& clock, fs::path fileURL,
                                     duration writeInterval, asio::any_io_executor writer)
    : ConversationStore(std::move(executor), clock) {
  // Without a path the store lives in memory alone, as scheduleWrite and flush then do nothing.
  // Loading happens here, before anyone can listen, so it announces nothing. Sessions start with
  // no encoded text, and the first write encodes them all.
  fileURL_ = std::move(fileURL);
  writeInterval_ = writeInterval;
  writer_ = std::move(writer);
  for (auto& [key, conversation] : load(*fileURL_, clock_.date())) {
    sessions_.emplace(key, Session{std::make_shared<const Conversation>(std::move(conversation)), nullptr});
  }
}

ConversationStore::~ConversationStore() {
  // The writer's callbacks hold a weak pointer to self_, so a write that ends after this finds no
  // store.
  self_.reset();
  if (sweeper_) {
    // The sweeping and writing coroutines may outlive the store, since they share ownership of
    // these records. A null store tells them to stop, and the cancel wakes them to see it. A write
    // that is still scheduled is dropped here, not run.
    sweeper_->store = nullptr;
    sweeper_->timer.cancel();
  }
  if (writeTask_) {
    writeTask_->store = nullptr;
    writeTask_->timer.cancel();
  }
  resumeWaiters();
  // The map is emptied before any continuation runs. Each continuation clears its wait's store
  // pointer, so a wait destroyed later does not reach back into this store.
  for (auto& [key, listener] : std::exchange(listeners_, {})) {
    if (listener.continuation) listener.continuation(ListenOutcome::cancelled());
  }
}

ConversationStore::Loaded ConversationStore::load(const fs::path& file, Date now) {
  std::optional<std::string> text;
  try {
    text = PrivateFile::read(file, ConversationFile::maxBytes);
  } catch (const fs::filesystem_error&) {
    setAside(file);
    return {};
  }
  // No text means an empty store and leaves the disk alone. Only a read error or text that does
  // not decode sets the file aside.
  if (!text) return {};
  std::optional<std::vector<Conversation>> saved = ConversationFile::decode(*text);
  if (!saved) {
    setAside(file);
    return {};
  }
  return ConversationFile::clean(std::move(*saved), now);
}

// MARK: Helpers

std::string ConversationStore::key(std::string_view agent, std::string_view sessionID) {
  return Conversation::key(agent, sessionID);
}

// The pointer is good until the session is stored again or erased. Callers copy what they need
// before they call store for the same key.
const Conversation* ConversationStore::find(std::string_view key) const {
  const auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second.conversation.get();
}

std::shared_ptr<const Conversation> ConversationStore::store(Session& session, Conversation conversation) {
  session.conversation = std::make_shared<const Conversation>(std::move(conversation));
  // The encoded text belonged to the old value. Left in place, it would put the outdated
  // conversation in the next file.
  session.saved.reset();
  return session.conversation;
}

std::shared_ptr<const Conversation> ConversationStore::store(const std::string& key, Conversation conversation) {
  return store(sessions_[key], std::move(conversation));
}

// True for a while after takeQueued handed messages to the agent: the turn that is ending then
// leads straight into another one.
bool ConversationStore::isContinued(std::string_view key, Date now) const {
  const auto it = continuedAt_.find(key);
  return it != continuedAt_.end() && !isOlder(it->second, continuationWindow, now);
}

std::vector<ConversationStore::Queued> ConversationStore::fresh(const std::vector<Queued>& queue, Date now) const {
  std::vector<Queued> out;
  for (const Queued& kept : queue) {
    if (!isOlder(kept.at, maxQueueAge, now)) out.push_back(kept);
  }
  return out;
}

std::vector<ConversationStore::Queued> ConversationStore::fresh(std::string_view key) const {
  const auto it = queues_.find(key);
  if (it == queues_.end()) return {};
  return fresh(it->second, clock_.date());
}

// MARK: Phone-start expectations

void ConversationStore::expectStart(std::string startID, std::string agent, std::optional<std::string> sessionID,
                                    std::string folder) {
  const Date now = clock_.date();
  // Expired starts go first, and so does one with the same id, so announcing a start again renews
  // it instead of doubling it.
  std::erase_if(expectations_, [&](const StartExpectation& e) {
    return isOlder(e.at, startLinkWindow, now) || e.startID == startID;
  });
  expectations_.push_back(StartExpectation{std::move(startID), std::move(agent), std::move(sessionID),
                                           std::move(folder), now});
}

std::optional<std::string> ConversationStore::takeExpectation(std::string_view agent, std::string_view sessionID,
                                                              const std::optional<std::string>& cwd, Date at) {
  std::erase_if(expectations_, [&](const StartExpectation& e) { return isOlder(e.at, startLinkWindow, at); });
  if (expectations_.empty()) return std::nullopt;
  // The starter keeps folders in their resolved form; a hook may report the same folder through
  // a link.
  std::optional<std::string> folder;
  if (cwd) folder = StartFolders::resolve(*cwd).value_or(*cwd);
  // The oldest matching start wins. One that names a session matches that session alone, whatever
  // its folder. One without a session matches by folder, and when the hook gave no folder it
  // matches for Hermes only. A start is used up by its match, so it links one conversation at
  // most.
  const auto match = std::find_if(expectations_.begin(), expectations_.end(), [&](const StartExpectation& e) {
    if (e.agent != agent) return false;
    if (e.sessionID) return *e.sessionID == sessionID;
    if (folder) return e.folder == *folder;
    return agent == ConversationAgent::hermes;
  });
  if (match == expectations_.end()) return std::nullopt;
  std::string startID = std::move(match->startID);
  expectations_.erase(match);
  return startID;
}

// MARK: Recording

std::optional<ConversationMessage> ConversationStore::record(std::string_view agent, std::string_view sessionID,
                                                             Role role, std::string_view text,
                                                             std::optional<std::string> title,
                                                             std::optional<std::string> cwd,
                                                             std::optional<std::vector<std::string>> images,
                                                             std::optional<std::string> clientID,
                                                             std::optional<State> delivery,
                                                             std::optional<std::string> reason) {
  const std::string trimmed = Text::trimmed(text);
  if (images) {
    // An empty list becomes none, so the check below can refuse a message with neither text nor
    // images.
    if (images->empty()) {
      images.reset();
    } else if (images->size() > maxImages) {
      images->resize(maxImages);
    }
  }
  if (!ConversationAgent::isReadable(agent) || !ConversationMessage::isValidSessionID(sessionID)) return std::nullopt;
  if (trimmed.empty() && !images) return std::nullopt;
  const bool user = role == Role::user;
  std::string clipped =
      ConversationMessage::clip(trimmed, user ? ConversationMessage::maxUserTextLength : ConversationMessage::maxTextLength);

  const Date now = clock_.date();
  const std::string k = key(agent, sessionID);
  const Conversation* existing = find(k);
  // Checked before anything is changed, so a refused prompt leaves title and folder alone. A new
  // conversation has nothing to repeat.
  if (user && !images && !delivery && existing && isRepeatedPrompt(*existing, clipped)) return std::nullopt;

  Conversation c = existing ? *existing
                            : Conversation(std::string(agent), std::string(sessionID), std::nullopt, std::nullopt,
                                           now, {}, false, std::nullopt, Date{});
  if (title) {
    std::string cut = Text::prefix(*title, maxTitleLength);
    if (!cut.empty()) c.title = std::move(cut);
  }
  if (cwd && !cwd->empty()) c.cwd = Text::prefix(*cwd, maxFolderLength);
  if (!existing) {
    // A listener can wait on a session before its first message. setListening finds no
    // conversation then, so the state is caught up here.
    if (listeners_.contains(k) || leases_.contains(k)) {
      c.listening = true;
      c.listeningAt = now;
    }
    if (std::optional<std::string> startID = takeExpectation(agent, sessionID, c.cwd, now)) {
      c.startID = std::move(startID);
      if (!c.title && c.cwd) {
        std::string name = ProjectFolder::name(*c.cwd);
        if (!name.empty()) c.title = std::move(name);
      }
    }
  }

  std::optional<DeliveryStatus> status;
  // Delivery describes a user message on its way to the agent, so a state or reason given for an
  // assistant message is dropped; the client id below is treated alike.
  if (user && delivery) status = DeliveryStatus(*delivery, now, std::move(reason));
  ConversationMessage message(ConversationMessage::makeID(), std::string(agent), std::string(sessionID), role,
                              std::move(clipped), now, std::move(images), user ? std::move(clientID) : std::nullopt,
                              std::move(status));
  appendMessage(c, message);
  c.updatedAt = now;
  if (!user) {
    // A reply normally ends the turn. After a continuation it belongs to the turn before, so the
    // session stays working. The mark is then erased and excuses one reply: the next one makes the
    // session done.
    c.activity = SessionActivity{isContinued(k, now) ? Activity::working : Activity::done, now};
    continuedAt_.erase(k);
  }
  // Held here: the prune may drop it, and the change is announced all the same.
  const std::shared_ptr<const Conversation> stored = store(k, std::move(c));
  prune();
  changed(*stored);
  return message;
}

bool ConversationStore::hasTurnMark(std::string_view agent, std::string_view sessionID, std::string_view turnID,
                                    char kind) const {
  const auto it = turnMarks_.find(key(agent, sessionID));
  if (it == turnMarks_.end()) return false;
  // The kind is part of the mark, so one turn can carry several: kind 'a' for turn 42 is "a:42",
  // apart from "b:42".
  const std::string mark = std::string(1, kind) + ":" + std::string(turnID);
  return std::find(it->second.begin(), it->second.end(), mark) != it->second.end();
}

void ConversationStore::addTurnMark(std::string_view agent, std::string_view sessionID, std::string_view turnID,
                                    char kind) {
  std::deque<std::string>& marks = turnMarks_[key(agent, sessionID)];
  // Marks are kept oldest first and the limit drops from the front. Adding does not look for a
  // duplicate. Marks of a session without a conversation last until the next prune.
  marks.push_back(std::string(1, kind) + ":" + std::string(turnID));
  while (marks.size() > maxTurnMarks) marks.pop_front();
}

std::optional<ConversationMessage> ConversationStore::recordOutcome(std::string_view agent,
                                                                    std::string_view sessionID, TurnOutcome outcome) {
  const std::string k = key(agent, sessionID);
  const Conversation* existing = find(k);
  // Unlike record, this does not create a conversation: an outcome for an unknown session is
  // dropped.
  if (!existing) return std::nullopt;
  const Date now = clock_.date();
  Conversation c = *existing;
  ConversationMessage message(ConversationMessage::makeID(), c.agent(), c.sessionID(), Role::assistant,
                              std::string(fallbackText(outcome)), now, std::nullopt, std::nullopt, std::nullopt,
                              outcome);
  appendMessage(c, message);
  c.updatedAt = now;
  // Done even inside the continuation window, since an outcome closes the turn whatever was handed
  // over before it.
  c.activity = SessionActivity{Activity::done, now};
  continuedAt_.erase(k);
  const std::shared_ptr<const Conversation> stored = store(k, std::move(c));
  prune();
  changed(*stored);
  return message;
}

bool ConversationStore::markWorking(std::string_view agent, std::string_view sessionID, bool restart) {
  const std::string k = key(agent, sessionID);
  const Conversation* existing = find(k);
  if (!existing) return false;
  // Without restart a session already working keeps its start time and nobody is notified. With
  // restart the time begins anew, which also moves the Hermes timeout in prune.
  if (!restart && existing->activity && existing->activity->state == Activity::working) return false;
  Conversation c = *existing;
  c.activity = SessionActivity{Activity::working, clock_.date()};
  changed(*store(k, std::move(c)));
  return true;
}

bool ConversationStore::markDone(std::string_view agent, std::string_view sessionID, bool unlessContinued) {
  const std::string k = key(agent, sessionID);
  const Conversation* existing = find(k);
  if (!existing || !existing->activity || existing->activity->state != Activity::working) return false;
  const Date now = clock_.date();
  // The agent took queued messages a moment ago, so this end belongs to the turn before them.
  if (unlessContinued && isContinued(k, now)) return false;
  Conversation c = *existing;
  c.activity = SessionActivity{Activity::done, now};
  changed(*store(k, std::move(c)));
  return true;
}

bool ConversationStore::setDelivery(std::string_view agent, std::string_view sessionID, std::string_view messageID,
                                    State state, std::optional<std::string> reason) {
  const std::string k = key(agent, sessionID);
  const Conversation* existing = find(k);
  if (!existing) return false;
  const auto& messages = existing->messages;
  const auto it = std::find_if(messages.begin(), messages.end(), [&](const ConversationMessage& m) {
    return m.id() == messageID && m.role() == Role::user;
  });
  if (it == messages.end() || !it->delivery || !DeliveryStatus::canMove(it->delivery->state(), state)) return false;
  // The status date never goes back: if the old one says 12:00:05 and the clock now says 12:00:03,
  // 12:00:05 stays.
  const Date at = std::max(it->delivery->at(), clock_.date());
  // The iterator points into the old conversation; the index finds the same message in the copy.
  const auto index = it - messages.begin();
  Conversation c = *existing;
  c.messages[static_cast<std::size_t>(index)].delivery = DeliveryStatus(state, at, std::move(reason));
  changed(*store(k, std::move(c)));
  return true;
}

void ConversationStore::setTitles(const std::map<std::string, std::string, std::less<>>& titles,
                                  std::string_view agent) {
  for (const auto& [sessionID, title] : titles) {
    if (title.empty()) continue;
    const std::string k = key(agent, sessionID);
    const Conversation* existing = find(k);
    if (!existing) continue;
    std::string cut = Text::prefix(title, maxTitleLength);
    if (existing->title && Text::canonicallyEquivalent(*existing->title, cut)) continue;
    Conversation c = *existing;
    c.title = std::move(cut);
    // Saved, but not announced: no event goes out, the version stays and no waiter wakes.
    // updatedAt is untouched too, so a new title does not move the conversation up the list.
    store(k, std::move(c));
    scheduleWrite();
  }
}

// MARK: Reading, read marks and forgetting

std::vector<std::pair<const std::string*, const ConversationStore::Session*>> ConversationStore::ordered() const {
  // The pointers lead into sessions_, so a caller uses the result before it adds or removes
  // sessions.
  std::vector<std::pair<const std::string*, const Session*>> out;
  out.reserve(sessions_.size());
  for (const auto& [key, session] : sessions_) out.emplace_back(&key, &session);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const Date left = a.second->conversation->updatedAt, right = b.second->conversation->updatedAt;
    if (left != right) return left > right;
    // Equal dates fall back to the key, so the order does not change from call to call.
    return *a.first > *b.first;
  });
  return out;
}

std::vector<Conversation> ConversationStore::list() {
  // Reading prunes first, so an overdue conversation is not returned. That may itself store and
  // announce changes.
  prune();
  std::vector<Conversation> out;
  out.reserve(sessions_.size());
  for (const auto& entry : ordered()) out.push_back(*entry.second->conversation);
  return out;
}

std::vector<Conversation> ConversationStore::list(std::ptrdiff_t newest) {
  prune();
  std::vector<Conversation> out;
  out.reserve(sessions_.size());
  for (const auto& entry : ordered()) out.push_back(entry.second->conversation->latest(newest));
  return out;
}

std::optional<Conversation> ConversationStore::get(std::string_view agent, std::string_view sessionID) {
  prune();
  const Conversation* found = find(key(agent, sessionID));
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Date> ConversationStore::markRead(std::string_view agent, std::string_view sessionID, Date upTo) {
  const std::string k = key(agent, sessionID);
  const Conversation* existing = find(k);
  if (!existing) return std::nullopt;
  const Date previous = existing->lastReadAt.value_or(Date::min());
  const Date capped = std::min(upTo, clock_.date());
  // The mark stays between the previous one and now. With 11:50 stored at 12:00, a request for
  // 12:30 gives 12:00 and one for 11:40 gives 11:50.
  const Date mark = std::max(capped, previous);
  if (existing->lastReadAt == mark) return mark;
  Conversation c = *existing;
  c.lastReadAt = mark;
  store(k, std::move(c));
  scheduleWrite();
  // Waiters learn of a new mark through the version, but no conversation event is sent.
  ++version_;
  resumeWaiters();
  return mark;
}

bool ConversationStore::forget(std::string_view agent, std::string_view sessionID) {
  const std::string k = key(agent, sessionID);
  leases_.erase(k);
  if (auto it = listeners_.find(k); it != listeners_.end()) {
    Listener listener = std::move(it->second);
    // Taken out before its continuation runs, so nothing the continuation sets off can find it
    // still waiting.
    listeners_.erase(it);
    if (listener.continuation) listener.continuation(ListenOutcome::cancelled());
  }
  // The queue goes without failing its messages, because the conversation holding their delivery
  // status goes too. Lease, listener and queue are cleared even when there is no conversation and
  // the answer is false.
  queues_.erase(k);
  const auto it = sessions_.find(k);
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  ++version_;
  forgets_.send(ConversationForgottenEvent(std::string(agent), std::string(sessionID)));
  resumeWaiters();
  scheduleWrite();
  return true;
}

void ConversationStore::prune() {
  const Date now = clock_.date();

  // Age: dropped without a word.
  std::erase_if(sessions_, [&](const auto& entry) { return isOlder(entry.second.conversation->updatedAt, maxAge, now); });

  // Kept messages: the stale ones expire, and their phone messages fail.
  std::vector<std::string> queuedKeys;
  // The keys are copied first, because the loop below erases from queues_ and assigns to it.
  for (const auto& entry : queues_) queuedKeys.push_back(entry.first);
  for (const std::string& k : queuedKeys) {
    const std::vector<Queued> old = std::move(queues_[k]);
    std::vector<Queued> kept = fresh(old, now);
    const std::size_t count = kept.size();
    if (kept.empty()) {
      queues_.erase(k);
    } else {
      queues_[k] = kept;
    }
    const Conversation* c = find(k);
    if (!c) continue;
    // Copied now, because the store and setDelivery calls below replace the conversation c points
    // to.
    const std::string agent = c->agent(), sessionID = c->sessionID();
    // An empty queue is shown as no count, not as zero. If one of three messages is stale, the
    // count becomes 2 and that one's delivery fails as expired.
    const std::optional<std::int64_t> queued =
        count == 0 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(count));
    if (c->queued != queued) {
      Conversation copy = *c;
      copy.queued = queued;
      store(k, std::move(copy));
    }
    for (const Queued& message : old) {
      const bool expired = std::none_of(kept.begin(), kept.end(), [&](const Queued& q) { return q.id == message.id; });
      if (expired && message.messageID) {
        setDelivery(agent, sessionID, *message.messageID, State::failed, std::string(DeliveryReason::expired));
      }
    }
  }

  // Working timeout, Hermes only: its turns may end without a hook that says so.
  for (auto& [k, session] : sessions_) {
    const Conversation& c = *session.conversation;
    if (c.agent() != ConversationAgent::hermes || !c.activity || c.activity->state != Activity::working) continue;
    if (!isOlder(c.activity->since, workingTimeout, now)) continue;
    Conversation copy = c;
    copy.activity = SessionActivity{Activity::done, now};
    // Storing replaces the value in an entry that already exists, so the loop over sessions_ goes
    // on undisturbed. c refers to the replaced conversation and is not used after this line.
    changed(*store(session, std::move(copy)));
  }

  std::erase_if(turnMarks_, [&](const auto& entry) { return !sessions_.contains(entry.first); });

  // Cap: the newest stay, the others are dropped without a word.
  if (sessions_.size() > maxSessions) {
    // The keys are copied out, then extract moves whole entries across without copying any
    // conversation. What is left in the old map disappears with the assignment.
    std::vector<std::string> keep;
    keep.reserve(maxSessions);
    for (const auto& entry : ordered()) {
      if (keep.size() == maxSessions) break;
      keep.push_back(*entry.first);
    }
    std::map<std::string, Session, std::less<>> newest;
    for (const std::string& k : keep) newest.insert(sessions_.extract(k));
    sessions_ = std::move(newest);
  }
}

// MARK: Listeners and leases

void ConversationStore::setListening(std::string_view key, bool on, ListeningAt at) {
  const auto it = sessions_.find(key);
  if (it == sessions_.end()) return;
  const Conversation& existing = *it->second.conversation;
  // listening has three values. An absent one differs from false, so the first false is stored and
  // announced as well.
  if (existing.agent() != ConversationAgent::claude || existing.listening == on) return;
  Conversation c = existing;
  c.listening = on;
  // No date given means now. A date given as empty is stored as empty, which is how sweepListeners
  // says that the time is unknown.
  c.listeningAt = at ? *at : std::optional<Date>(clock_.date());
  changed(*store(it->second, std::move(c)));
}

std::optional<ConversationStore::Listener> ConversationStore::takeListener(std::string_view key) {
  const auto it = listeners_.find(key);
  if (it == listeners_.end()) return std::nullopt;
  Listener listener = std::move(it->second);
  listeners_.erase(it);
  return listener;
}

asio::awaitable<ConversationStore::ListenOutcome> ConversationStore::listen(std::string_view agent,
                                                                            std::string_view sessionID,
                                                                            duration timeout,
                                                                            std::optional<std::string> listenerID) {
  // Not a coroutine itself: the listener is registered when this is called, not when the result is
  // first awaited, so a message that arrives in between finds it.
  std::string k = key(agent, sessionID);
  if (std::vector<std::string> kept = takeKept(k); !kept.empty()) {
    leases_.erase(k);
    setListening(k, false);
    std::string joined;
    for (const std::string& text : kept) {
      // Compares addresses, not texts, so a message that repeats the first still gets its
      // separator. Kept texts "a" and "b" give "a", a blank line and "b".
      if (&text != &kept.front()) joined += "\n\n";
      joined += text;
    }
    // The outcome is passed as a parameter so that it lives in the coroutine's frame. A capture
    // would be gone with the lambda before the coroutine ran.
    return [](ListenOutcome outcome) -> asio::awaitable<ListenOutcome> { co_return outcome; }(
               ListenOutcome::message(std::move(joined)));
  }
  auto wait = std::make_unique<ListenWait>(*this, k);
  // A second listen replaces the first, whatever the listener ids.
  if (std::optional<Listener> previous = takeListener(k)) previous->continuation(ListenOutcome::cancelled());
  leases_.erase(k);
  // The continuation keeps this raw pointer. It stays good because the wait's destructor takes out
  // its own listener.
  ListenWait* waiting = wait.get();
  // emplace does nothing for a key that is taken, so it relies on the previous listener having
  // been removed just above.
  listeners_.emplace(k, Listener{wait->id, std::move(listenerID),
                                 [waiting](ListenOutcome outcome) { waiting->resume(std::move(outcome)); }});
  setListening(k, true);
  // The saturating sum keeps a very long timeout from overflowing into a deadline in the past.
  return awaitListen(std::move(wait), addSaturating(clock_.now(), timeout));
}

asio::awaitable<ConversationStore::ListenOutcome> ConversationStore::awaitListen(std::unique_ptr<ListenWait> wait,
                                                                                 Clock::time_point deadline) {
  // The store may have resumed the wait before anyone awaited it. Then the outcome is there
  // already and there is nothing to wait for.
  if (wait->store) {
    const bool reached = co_await wait->timer.waitUntil(deadline);
    // Not resumed by the store: the deadline passed, or the caller was cancelled.
    if (ConversationStore* store = wait->store) {
      store->endListener(wait->key, wait->id, reached ? ListenOutcome::timedOut() : ListenOutcome::cancelled());
    }
  }
  // Set on every path: by the store's resume, or by endListener, which runs the same continuation.
  co_return std::move(*wait->outcome);
}

void ConversationStore::endListener(const std::string& key, const std::string& id, ListenOutcome outcome) {
  const auto it = listeners_.find(key);
  // The id tells this wait from a newer one on the same key, which must not be ended in its place.
  if (it == listeners_.end() || it->second.id != id) return;
  Listener listener = std::move(it->second);
  listeners_.erase(it);
  if (outcome.kind == ListenOutcome::Kind::timedOut) {
    // Expected to poll again: the session still counts as listening.
    leases_[key] = Lease{clock_.date(), listener.listenerID};
  } else {
    // The state changes first and the continuation runs last, so whoever it wakes sees the session
    // settled.
    setListening(key, false);
  }
  listener.continuation(std::move(outcome));
}

void ConversationStore::leave(std::string_view agent, std::string_view sessionID, std::string_view listenerID) {
  const std::string k = key(agent, sessionID);
  // A listener registered without an id matches no goodbye, so it can't be ended this way.
  if (const auto it = listeners_.find(k); it != listeners_.end() && it->second.listenerID == listenerID) {
    Listener listener = std::move(it->second);
    listeners_.erase(it);
    setListening(k, false);
    listener.continuation(ListenOutcome::cancelled());
    return;
  }
  if (const auto it = leases_.find(k); it != leases_.end() && it->second.listenerID == listenerID) {
    const Date at = it->second.at;
    leases_.erase(it);
    // listeningAt shows when that listener's last wait ended.
    setListening(k, false, ListeningAt(at));
  }
}

void ConversationStore::cancelListener(std::string_view agent, std::string_view sessionID) {
  const std::string k = key(agent, sessionID);
  leases_.erase(k);
  std::optional<Listener> listener = takeListener(k);
  // Called without a listener too, because a dropped lease may have kept the session shown as
  // listening.
  setListening(k, false);
  if (listener) listener->continuation(ListenOutcome::cancelled());
}

void ConversationStore::sessionEnded(std::string_view agent, std::string_view sessionID) {
  const std::string k = key(agent, sessionID);
  leases_.erase(k);
  if (std::optional<Listener> listener = takeListener(k)) listener->continuation(ListenOutcome::cancelled());
  // The messages fail before the conversation is looked up, because each setDelivery replaces it
  // and a copy taken earlier would undo their status.
  dropQueued(agent, sessionID);

  const auto it = sessions_.find(k);
  if (it == sessions_.end()) return;
  const Date now = clock_.date();
  Conversation c = *it->second.conversation;
  bool changes = false;
  // Also true when listening is absent, so the end of a session settles an unknown state. Both
  // changes go into one copy and are announced once; the conversation itself is kept.
  if (c.agent() == ConversationAgent::claude && c.listening != false) {
    c.listening = false;
    c.listeningAt = now;
    changes = true;
  }
  if (c.activity && c.activity->state == Activity::working) {
    c.activity = SessionActivity{Activity::done, now};
    changes = true;
  }
  if (changes) changed(*store(it->second, std::move(c)));
}

bool ConversationStore::isListening(std::string_view agent, std::string_view sessionID) const {
  // Counts only a listener that waits now. During a lease this is false, although the conversation
  // still shows as listening.
  return listeners_.contains(key(agent, sessionID));
}

void ConversationStore::sweepListeners() {
  const Date now = clock_.date();
  // Collected first, because the second loop erases from leases_. The lease's own date is passed
  // on, so listeningAt shows when the last wait ended, not when the sweep noticed.
  std::vector<std::pair<std::string, Date>> stale;
  for (const auto& [k, lease] : leases_) {
    if (isOlder(lease.at, listenerGrace, now)) stale.emplace_back(k, lease.at);
  }
  for (const auto& [k, at] : stale) {
    leases_.erase(k);
    setListening(k, false, ListeningAt(at));
  }

  // After a restart a listener that ran before it has had its grace to poll again.
  if (!isOlder(startedAt_, listenerGrace, now)) return;
  std::vector<std::string> unsettled;
  for (const auto& [k, session] : sessions_) {
    const Conversation& c = *session.conversation;
    if (c.agent() == ConversationAgent::claude && !c.listening && !listeners_.contains(k) && !leases_.contains(k)) {
      unsettled.push_back(k);
    }
  }
  // Loaded conversations have no listening state. Those still without one after the grace become
  // false with no date, since nothing tells when they last listened.
  for (const std::string& k : unsettled) setListening(k, false, ListeningAt(std::in_place, std::nullopt));
}

void ConversationStore::startSweeping(duration every) {
  // A second call changes nothing, so there is one sweep at most; an interval of zero or less
  // starts none.
  if (sweeper_ || every <= duration::zero()) return;
  sweeper_ = std::make_shared<Sweeper>(*this);
  asio::co_spawn(executor_, sweepEvery(sweeper_, every), asio::detached);
}

asio::awaitable<void> ConversationStore::sweepEvery(std::shared_ptr<Sweeper> sweeper, duration every) {
  while (sweeper->store) {
    co_await sweeper->timer.waitUntil(addSaturating(sweeper->timer.clock().now(), every));
    // Read again after the wait, because the store may have been destroyed meanwhile. The first
    // sweep comes one full interval after the start.
    if (ConversationStore* store = sweeper->store) store->sweepListeners();
  }
}

// MARK: Kept and queued messages

void ConversationStore::setQueue(std::vector<Queued> items, std::string_view key) {
  const std::optional<std::int64_t> count =
      items.empty() ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(items.size()));
  if (items.empty()) {
    if (const auto it = queues_.find(key); it != queues_.end()) queues_.erase(it);
  } else {
    queues_.insert_or_assign(std::string(key), std::move(items));
  }
  const auto it = sessions_.find(key);
  // A queue can exist without a conversation. An unchanged count is not announced, so replacing a
  // queue by one of equal size stays quiet.
  if (it == sessions_.end() || it->second.conversation->queued == count) return;
  Conversation c = *it->second.conversation;
  c.queued = count;
  changed(*store(it->second, std::move(c)));
}

bool ConversationStore::enqueue(std::string_view agent, std::string_view sessionID, std::string text,
                                std::optional<std::string> messageID) {
  const std::string k = key(agent, sessionID);
  if (!find(k)) return false;
  // Stale items leave the queue here with their messages untouched; prune is what fails them.
  std::vector<Queued> items = fresh(k);
  // Only fresh messages count against the limit, so stale ones do not block a new message.
  if (items.size() >= maxQueued) return false;
  items.push_back(Queued{SecureRandom::uuidString(false), std::move(text), clock_.date(), std::move(messageID)});
  setQueue(std::move(items), k);
  return true;
}

std::vector<std::string> ConversationStore::takeKept(std::string_view key) {
  std::vector<Queued> taken = fresh(key);
  setQueue({}, key);
  std::vector<std::string> texts;
  texts.reserve(taken.size());
  // Looked up after setQueue, which may replace the conversation. setDelivery replaces it again,
  // so agent and session id are copied here and c is only tested for null in the loop.
  const Conversation* c = find(key);
  const std::string agent = c ? c->agent() : std::string(), sessionID = c ? c->sessionID() : std::string();
  for (Queued& item : taken) {
    if (c && item.messageID) setDelivery(agent, sessionID, *item.messageID, State::delivered);
    texts.push_back(std::move(item.text));
  }
  return texts;
}

std::vector<std::string> ConversationStore::takeQueued(std::string_view agent, std::string_view sessionID) {
  const std::string k = key(agent, sessionID);
  std::vector<std::string> texts = takeKept(k);
  if (texts.empty()) return texts;
  // The agent goes on with these messages as its next turn. The mark keeps the reply and the stop
  // of the turn before from showing the session as done.
  continuedAt_.insert_or_assign(k, clock_.date());
  markWorking(agent, sessionID, true);
  return texts;
}

void ConversationStore::dropQueued(std::string_view agent, std::string_view sessionID) {
  const std::string k = key(agent, sessionID);
  const auto it = queues_.find(k);
  // Copied before the queue is emptied, because the loop below needs the message ids.
  std::vector<Queued> dropped = it == queues_.end() ? std::vector<Queued>() : it->second;
  setQueue({}, k);
  // Stale items too: the session's end, not their age, is what became of them.
  for (const Queued& item : dropped) {
    if (item.messageID) {
      setDelivery(agent, sessionID, *item.messageID, State::failed, std::string(DeliveryReason::sessionEnded));
    }
  }
}

std::size_t ConversationStore::queuedCount(std::string_view agent, std::string_view sessionID) const {
  return fresh(key(agent, sessionID)).size();
}

bool ConversationStore::deliver(std::string_view agent, std::string_view sessionID, std::string text) {
  const std::string k = key(agent, sessionID);
  std::optional<Listener> listener = takeListener(k);
  if (!listener) return false;
  // The lease, the queue and the message's delivery status are not touched; true only tells that a
  // listener took the text.
  setListening(k, false);
  listener->continuation(ListenOutcome::message(std::move(text)));
  return true;
}

ConversationStore::HandOver ConversationStore::deliverOrKeep(std::string_view agent, std::string_view sessionID,
                                                             std::string text, std::optional<std::string> messageID) {
  // Asked before the text is moved, so it goes one way or the other. A lease is not enough:
  // between two polls the text is kept, and the next listen collects it at once.
  if (listeners_.contains(key(agent, sessionID))) {
    deliver(agent, sessionID, std::move(text));
    return HandOver::delivered;
  }
  return enqueue(agent, sessionID, std::move(text), std::move(messageID)) ? HandOver::kept : HandOver::refused;
}

// MARK: Change signals

void ConversationStore::changed(const Conversation& conversation) {
  // The version rises before the waiters wake, so a woken caller already reads the new number. The
  // reference must stay good through all four calls; callers hold the shared pointer that store
  // returned.
  scheduleWrite();
  ++version_;
  events_.send(conversation);
  resumeWaiters();
}

void ConversationStore::resumeWaiters() {
  // The list is emptied first, and each waiter loses its store pointer so that its destructor does
  // not look for itself there.
  for (Waiter* waiter : std::exchange(waiters_, {})) {
    waiter->store = nullptr;
    waiter->timer.cancel();
  }
}

asio::awaitable<void> ConversationStore::waitForChange(std::int64_t after, duration timeout) {
  // With the version at 7, a caller that has seen 6 returns at once and one that has seen 7 waits.
  // Nothing is awaited between this check and the registration, so a change cannot slip through.
  if (after < version_ || timeout <= duration::zero()) co_return;
  Waiter waiter(*this);
  co_await waiter.timer.waitFor(timeout);
}

// MARK: The file

void ConversationStore::scheduleWrite() {
  // One scheduled write covers every change made before it starts, so further calls do nothing.
  if (!fileURL_ || writeTask_) return;
  Clock::time_point due = clock_.now();
  // Spaced from the start of the last write. With an interval of 5 s and a write begun at 100 s, a
  // change at 102 s is written at 105 s and one at 110 s right away.
  if (lastWrite_) due = std::max(due, addSaturating(*lastWrite_, writeInterval_));
  writeTask_ = std::make_shared<PendingWrite>(*this);
  asio::co_spawn(executor_, writeLater(writeTask_, due), asio::detached);
}

asio::awaitable<void> ConversationStore::writeLater(std::shared_ptr<PendingWrite> pending, Clock::time_point due) {
  // An ended wait is no error: a flush in between has cleared the store.
  if (pending->store) co_await pending->timer.waitUntil(due);
  if (ConversationStore* store = pending->store) store->writeDue();
}

void ConversationStore::writeDue() {
  // Writes never overlap on the way to the writer: this one waits for the one under way.
  if (writing_ > 0) {
    // writeTask_ stays set meanwhile, so new changes schedule nothing more; writeEnded sees the
    // flag and flushes.
    dueAfterWriting_ = true;
    return;
  }
  flush();
}

void ConversationStore::flush() {
  if (!fileURL_ || !writeTask_) return;
  // Detached first, so the waiting writeLater wakes to no store and does not write again. flush
  // does nothing when no write is scheduled, and it returns before the file is written.
  writeTask_->store = nullptr;
  writeTask_->timer.cancel();
  writeTask_.reset();
  dueAfterWriting_ = false;
  lastWrite_ = clock_.now();
  startWrite();
}

void ConversationStore::startWrite() {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->file = *fileURL_;
  const auto order = ordered();
  snapshot->conversations.reserve(order.size());
  snapshot->entries.reserve(order.size());
  for (const auto& [key, session] : order) {
    // Only pointers are copied. Stored conversations do not change, so the writer can read them
    // while the loop replaces them.
    snapshot->conversations.push_back(session->conversation);
    snapshot->entries.push_back(session->saved);
  }
  ++writing_;
  // The lambda holds the snapshot, a weak pointer and the executor, not the store. The weak
  // pointer is locked back on the loop, where the store lives.
  asio::post(*writer_, [snapshot, self = std::weak_ptr<ConversationStore*>(self_), loop = executor_] {
    bool succeeded = true;
    try {
      for (std::size_t i = 0; i < snapshot->entries.size(); ++i) {
        if (!snapshot->entries[i]) {
          snapshot->entries[i] = std::make_shared<const std::string>(ConversationFile::encodeEntry(*snapshot->conversations[i]));
        }
      }
      PrivateFile::write(snapshot->file, ConversationFile::assemble(snapshot->entries));
    } catch (...) {
      // Any exception becomes a flag, so it does not escape into the writer's executor and the
      // loop can schedule another try.
      succeeded = false;
    }
    asio::post(loop, [snapshot, self, succeeded] {
      if (const auto store = self.lock()) (*store)->writeEnded(succeeded, *snapshot);
    });
  });
}

void ConversationStore::writeEnded(bool succeeded, const Snapshot& snapshot) {
  --writing_;
  // Entries of conversations unchanged since the snapshot serve the next write as they are.
  for (std::size_t i = 0; i < snapshot.conversations.size(); ++i) {
    // Still null when the write failed before it reached this conversation.
    if (!snapshot.entries[i]) continue;
    const auto it = sessions_.find(snapshot.conversations[i]->id());
    // The same pointer means the same value, because every change stores a new object. A
    // conversation changed since then keeps its empty entry and is encoded next time.
    if (it != sessions_.end() && it->second.conversation == snapshot.conversations[i] && !it->second.saved) {
      it->second.saved = snapshot.entries[i];
    }
  }
  if (succeeded) {
    ++writes_;
  } else {
    // The change stays pending: the next attempt comes one interval after this one began.
    scheduleWrite();
  }
  // A direct flush may have put a second write under way, so the held-back one waits until none is
  // left.
  if (dueAfterWriting_ && writing_ == 0) {
    dueAfterWriting_ = false;
    flush();
  }
}

}  // namespace velmo
