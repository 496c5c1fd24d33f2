/*
 * Turns setup phases and connect results into strings and a map that QML can read. card() begins
 * with neutral defaults and overwrites just what the phase needs, while the other calls carry
 * values between QString and the std::string texts of MacL10n. No state is kept between calls.
 */
#include "VelmoMacUI/Qt/Setup/SetupViews.h"

#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/Qt/Kit/Theme.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/SetupAction.h"

namespace velmo {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString SetupViews::connectChecked() const {
  return SetupFace::actionText(SetupAction::of(SetupAction::Kind::connectChecked));
}

QVariantMap SetupViews::card(int phase) const {
  // heading and explanation have no default here, so each return path must set both. The other six
  // keys exist from the start, and a phase that leaves one alone gets its neutral value.
  QVariantMap out{{"symbol", QString()}, {"warns", false},
                  {"button", QString()}, {"kind", static_cast<int>(Theme::Pill::primary)},
                  {"starts", false},     {"action", QString()}};
  using P = SetupFace::Phase;
  // The int may match no enumerator. Such a value matches no case and reaches the start card below
  // the switch, as needsSetup and ready do.
  switch (static_cast<P>(phase)) {
    case P::legacyInstall:
      out["symbol"] = QStringLiteral("exclamationmark.triangle.fill");
      out["warns"] = true;
      out["heading"] = text(MacL10n::legacyNotice());
      out["explanation"] = text(MacL10n::legacyExplanation());
      out["button"] = text(MacL10n::removeLegacy());
      out["kind"] = static_cast<int>(Theme::Pill::secondary);
      // starts stays false on this card, so the button leads to an action to confirm instead of
      // starting setup.
      out["action"] = SetupFace::actionText(SetupAction::of(SetupAction::Kind::removeLegacy));
      return out;
    case P::requiresApproval:
      // No button: the login services here never wait for an approval, and there is no
      // Login Items pane to open.
      out["heading"] = text(MacL10n::approvalTitle());
      out["explanation"] = text(MacL10n::approvalExplanation());
      return out;
    case P::needsSetup:
    case P::ready: break;
  }
  out["heading"] = text(MacL10n::setupTitle());
  out["explanation"] = text(MacL10n::setupExplanation());
  out["button"] = text(MacL10n::startVelmoDassik());
  out["starts"] = true;
  return out;
}

bool SetupViews::monospacedLine(const QString& line) const { return line.contains(QStringLiteral(" = ")); }

// Every line that passes monospacedLine() passes here too. The spaces belong to both patterns: "a
// = b" matches, "a=b" does not.
bool SetupViews::monospacedDetail(const QString& line) const {
  return monospacedLine(line) || line.contains(QString::fromUtf8(" \u2192 "));
}

QString SetupViews::doneTitle(int count) const { return text(MacL10n::connectDoneTitle(count)); }

QString SetupViews::failedLine(const QString& name, const QString& failure) const {
  return text(MacL10n::connectFailedLine(name.toStdString(), failure.toStdString()));
}

QString SetupViews::copyCommand(const QString& command) const {
  return text(MacL10n::connectCopyCommand(command.toStdString()));
}

}  // namespace velmo
