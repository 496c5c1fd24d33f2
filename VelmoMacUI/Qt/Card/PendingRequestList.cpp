/*
 * Turns the pending requests into rows of two values: the id as the key, and one map with what a
 * card shows. The update builds the full list and hands it to KeyedListModel, which works out the
 * removals, moves, insertions and changes. Building a row keeps no state and asks the card's rules
 * once, so QML reads finished texts and flags. Some keys exist only when the request has the
 * matching part, such as a folder or a diff.
 */
#include "VelmoMacUI/Qt/Card/PendingRequestList.h"

#include "VelmoMacUI/Card/MacAnswerEmphasis.h"
#include "VelmoMacUI/Card/MacRequestCard.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAlways.h"
#include "VelmoMacUI/MenuBar/MacL10nCard.h"
#include "VelmoMacUI/MenuBar/MacL10nRequests.h"
#include "VelmoMacUI/Qt/Kit/Card.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <QDateTime>
#include <QStringList>

namespace velmo {
namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Counts whole milliseconds since the epoch and drops any finer part. UTC sets how the value is
// expressed; the instant stays the same.
QDateTime dateOf(Date date) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count(), Qt::UTC);
}

QStringList listOf(const std::vector<std::string>& items) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(items.size()));
  for (const auto& item : items) out << text(item);
  return out;
}

// Maps by name, not by casting, because the row carries the number of Card::Kind and the two enums
// need not keep the same order. A test request leaves the switch and takes the final return.
Card::Kind kindOf(VelmoRequest::Kind kind) {
  switch (kind) {
    case VelmoRequest::Kind::permission: return Card::Kind::permission;
    case VelmoRequest::Kind::question: return Card::Kind::question;
    case VelmoRequest::Kind::notice: return Card::Kind::notice;
    case VelmoRequest::Kind::test: break;
  }
  return Card::Kind::test;
}

}  // namespace

// The order of these role names fixes the order of the values in each Row: the key first, then the
// map.
PendingRequestList::PendingRequestList(QObject* parent) : KeyedListModel({"id", "request"}, parent) {}

void PendingRequestList::update(const std::vector<VelmoRequest>& pending) {
  QList<Row> rows;
  rows.reserve(static_cast<qsizetype>(pending.size()));
  // The fields travel as one value, so a change in any of them reaches the view as a change of the
  // request role.
  for (const VelmoRequest& request : pending) rows.append(Row{text(request.id), row(request)});
  KeyedListModel::update(std::move(rows));
}

QVariantMap PendingRequestList::row(const VelmoRequest& request) {
  const auto emphasis = MacAnswerEmphasis::of(request);
  const auto keys = MacCardKeys::of(request, true);
  const std::string agentName = MacL10n::agentName(request.agent);
  const QString who = text(agentName + ", " + request.title);

  // These keys are in every row: a missing expiry becomes an invalid QVariant and a missing risk
  // an empty string. Always-allow is offered only when the emphasis permits it and the request
  // carries a rule. The command is the disguised text when there is one, otherwise the detail.
  QVariantMap out{
      {QStringLiteral("id"), text(request.id)},
      {QStringLiteral("agent"), text(request.agent)},
      {QStringLiteral("kind"), static_cast<int>(kindOf(request.kind))},
      {QStringLiteral("title"), text(request.title)},
      {QStringLiteral("detail"), text(request.detail)},
      {QStringLiteral("options"), listOf(request.options)},
      {QStringLiteral("createdAt"), dateOf(request.createdAt)},
      {QStringLiteral("expiresAt"), request.expiresAt ? QVariant(dateOf(*request.expiresAt)) : QVariant()},
      {QStringLiteral("headline"), text(MacRequestCard::headline(request))},
      {QStringLiteral("guardsAllow"), emphasis.guardsAllow},
      {QStringLiteral("offersAlwaysAllow"), emphasis.offersAlwaysAllow && request.alwaysAllow.has_value()},
      // What the card takes as the keyboard target.
      {QStringLiteral("targetAllows"), keys.allow},
      {QStringLiteral("targetDenies"), keys.deny},
      {QStringLiteral("accessibleName"), who},
      {QStringLiteral("risk"), request.risk ? text(rawValue(request.risk->level())) : QString()},
      {QStringLiteral("hidden"), request.disguised.has_value()},
      {QStringLiteral("command"), text(request.disguised ? request.disguised->text : request.detail)},
  };

  // The three folder keys are set together or not at all, so testing one of them is enough.
  if (const auto folder = MacRequestCard::folder(request)) {
    out.insert(QStringLiteral("folder"), text(folder->name));
    out.insert(QStringLiteral("folderPath"), text(folder->path));
    out.insert(QStringLiteral("folderLabel"), text(MacL10n::projectLabel(folder->name)));
  }
  // A diff without lines still gets its entry when moreLines is above zero, so the count of
  // left-out lines is not lost.
  if (const auto& diff = request.diff; diff && (!diff->lines.empty() || diff->moreLines > 0)) {
    out.insert(QStringLiteral("diff"), QVariantMap{{QStringLiteral("file"), text(diff->file)},
                                                   {QStringLiteral("lines"), listOf(diff->lines)},
                                                   {QStringLiteral("moreLines"), static_cast<int>(diff->moreLines)}});
  }
  if (request.alwaysAllow)
    out.insert(QStringLiteral("alwaysAllowRule"), text(MacL10n::alwaysAllowRule(*request.alwaysAllow)));

  std::string caption = request.title;
  // Three commands give the title, a middle dot and the count's text; with one or none the title
  // stands alone.
  if (const int commands = MacRequestCard::commandCount(request.detail); commands >= 2) {
    caption += " \u00b7 " + MacL10n::commandsCount(commands);
  }
  out.insert(QStringLiteral("caption"), text(caption));

  if (request.kind == VelmoRequest::Kind::question) {
    const auto parts = MacRequestCard::questionParts(request);
    out.insert(QStringLiteral("context"), parts.context ? text(*parts.context) : QString());
    QStringList notes;
    for (const auto& option : request.options) {
      // The notes run parallel to the options, so an option without a note adds an empty string.
      // For options A and B with a note on B only, the list is an empty string, then B's note.
      const auto found = parts.notes.find(option);
      notes << (found == parts.notes.end() ? QString() : text(found->second));
    }
    out.insert(QStringLiteral("notes"), notes);
    out.insert(QStringLiteral("placeholder"),
               text(request.options.empty() ? MacL10n::answerPlaceholder() : MacL10n::otherAnswer()));
  }
  return out;
}

}  // namespace velmo
