/*
 * Answers QML's questions about a request card: it converts Qt values to the shared types, asks
 * the rule classes and converts their answer back. The methods keep nothing between calls, so each
 * answer follows from its arguments alone. The rows, toggle and note of one diff box agree only
 * when they are asked with the same lines and the same expanded value.
 */
#include "VelmoMacUI/Qt/Kit/Card.h"

#include "VelmoMacUI/Card/MacChipColours.h"
#include "VelmoMacUI/Card/MacDiffBox.h"
#include "VelmoMacUI/Card/MacRequestCard.h"
#include "VelmoMacUI/Card/StatusLine.h"
#include "VelmoMacUI/MenuBar/MacL10nAge.h"
#include "VelmoMacUI/MenuBar/MacL10nCard.h"
#include "VelmoMacUI/MenuBar/MacL10nHidden.h"
#include "VelmoMacUI/MenuBar/MacL10nRisk.h"
#include "VelmoShared/Requests/CommandRisk.h"
#include "VelmoShared/Text/Text.h"

#include <QColor>

namespace velmo {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Rebuilds a diff from the lines QML holds, so the box's rules can be asked again on each call.
RequestDiff diffOf(const QStringList& lines, int moreLines) {
  std::vector<std::string> body;
  body.reserve(static_cast<std::size_t>(lines.size()));
  for (const auto& line : lines) body.push_back(line.toStdString());
  return RequestDiff(std::string(), false, std::move(body), moreLines);
}

// Both chips share these four keys, so a view can read either map in the same way.
QVariantMap pair(const MacChipColours::Pair& colours, std::string_view symbol, const std::string& words) {
  return {{QStringLiteral("ink"), QColor(colours.ink)},
          {QStringLiteral("fill"), QColor(colours.fill)},
          {QStringLiteral("symbol"), text(symbol)},
          {QStringLiteral("text"), text(words)}};
}

// An absent tint has its own value, none, which keeps an untinted row apart from a green one.
Card::Hue hueOf(const std::optional<MacDiffBox::Tint>& tint) {
  if (!tint) return Card::Hue::none;
  switch (tint->hue) {
    case MacDiffBox::Tint::Hue::red: return Card::Hue::red;
    case MacDiffBox::Tint::Hue::green: break;
  }
  return Card::Hue::green;
}

std::chrono::system_clock::time_point dateOf(const QDateTime& date) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

}  // namespace

QVariantMap Card::timeLine(const QDateTime& createdAt, const QVariant& expiresAt, const QDateTime& at,
                           bool withLeft) const {
  const auto t = dateOf(at);
  QVariantMap out{{QStringLiteral("age"), text(MacL10n::age(dateOf(createdAt), t))},
                  {QStringLiteral("left"), QString()},
                  {QStringLiteral("urgent"), false}};
  // The expiry comes as a QVariant because a request may have none. An invalid one converts to an
  // invalid date, and the map returns with its defaults: left empty and urgent false.
  const QDateTime expiry = expiresAt.toDateTime();
  if (!withLeft || !expiry.isValid()) return out;
  // The expiry and the age are measured against the same instant, so the two parts of the line
  // cannot disagree about the current time.
  if (const auto left = MacRequestCard::timeLeft(dateOf(expiry), t)) {
    out.insert(QStringLiteral("left"), text(left->text));
    out.insert(QStringLiteral("urgent"), left->urgent);
  }
  return out;
}

bool Card::blank(const QString& typed) const { return Text::trimmed(typed.toStdString()).empty(); }

QVariantMap Card::risk(const QString& level) const {
  // An unknown level falls back to high, so it is never shown as milder than it may be.
  const auto parsed = fromRawValue<CommandRisk::Level>(level.toStdString()).value_or(CommandRisk::Level::high);
  return pair(MacChipColours::risk(parsed), MacChipColours::riskSymbol(parsed), MacL10n::riskLevel(parsed));
}

QVariantMap Card::hiddenCharacters() const {
  return pair(MacChipColours::hiddenCharacters, "eye.trianglebadge.exclamationmark", MacL10n::hiddenCharactersChip());
}

QVariantList Card::diffRows(const QStringList& lines, bool expanded) const {
  // The rows come from the lines alone, so the count of left-out lines is passed as zero here;
  // only the note needs it.
  const RequestDiff diff = diffOf(lines, 0);
  QVariantList out;
  // This count bounds the loop and must not exceed the diff's lines, which are indexed without a
  // check.
  const std::size_t visible = MacDiffBox::visibleLines(diff, expanded);
  for (std::size_t i = 0; i < visible; ++i) {
    const std::string& line = diff.lines[i];
    const auto kind = RequestDiff::kind(line);
    const auto tint = MacDiffBox::tint(kind);
    out.append(QVariantMap{
        {QStringLiteral("marker"), text(MacDiffBox::marker(kind))},
        {QStringLiteral("text"), text(RequestDiff::text(line))},
        {QStringLiteral("hue"), static_cast<int>(hueOf(tint))},
        {QStringLiteral("opacity"), tint ? tint->opacity : 0.0},
    });
  }
  return out;
}

QString Card::diffToggle(const QStringList& lines, bool expanded) const {
  const auto title = MacDiffBox::toggleTitle(diffOf(lines, 0), expanded);
  return title ? text(*title) : QString();
}

QString Card::diffNote(const QStringList& lines, int moreLines, bool expanded) const {
  // The real count goes in here, since the note tells of lines that are not in the list.
  const auto note = MacDiffBox::note(diffOf(lines, moreLines), expanded);
  return note ? text(*note) : QString();
}

// Translates by name, so the two Dot enums may order their values differently; warning takes the
// final return.
Card::Dot Card::statusDot(bool healthy, bool neutral, bool critical) const {
  switch (StatusLine::dot(healthy, neutral, critical)) {
    case StatusLine::Dot::neutral: return Dot::neutral;
    case StatusLine::Dot::healthy: return Dot::healthy;
    case StatusLine::Dot::critical: return Dot::critical;
    case StatusLine::Dot::warning: break;
  }
  return Dot::warning;
}

QString Card::count(int value) const { return text(MacL10n::count(value)); }

}  // namespace velmo
