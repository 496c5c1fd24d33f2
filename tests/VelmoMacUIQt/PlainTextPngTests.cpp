// What requests, agents and phones send is shown as the characters they sent: every text item
// of the views is plain text (a scan of the QML module's sources), and a folder, a title and
// a device name made of markup show as written and make the views fetch nothing.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QFontMetricsF>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlContext>
#include <QQmlNetworkAccessManagerFactory>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace velmo {
namespace {

using testing::sampleRequest;

namespace fs = std::filesystem;
using testing::PngStage;

// What a hostile folder, title or name holds: an image from a server (loopback, so a fetch
// would go nowhere) and a font change.
const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">/<font size=7>EVIL</font>");

// Every address the engine was asked to fetch, from whichever thread asked; none is fetched.
class RecordingNetwork : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager* create(QObject* parent) override { return new Manager(*this, parent); }
  QStringList asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  class Manager : public QNetworkAccessManager {
   public:
    Manager(RecordingNetwork& owner, QObject* parent) : QNetworkAccessManager(parent), owner_(owner) {}

   protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override {
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.asked_ << request.url().toString();
      }
      return QNetworkAccessManager::createRequest(operation, QNetworkRequest(QUrl("invalid:")), data);
    }

   private:
    RecordingNetwork& owner_;
  };

  mutable std::mutex mutex_;
  QStringList asked_;
};

// Where a text item's type is named in QML: "Text", "Label", "TextEdit" (alone, or after a
// module's prefix such as "T."), followed by its block.
struct Declaration {
  std::string type;
  std::size_t line = 0;
  std::string body;  // the block's own level, nested blocks left out
};

std::vector<Declaration> textDeclarations(const std::string& source) {
  std::vector<Declaration> out;
  static const std::vector<std::string> types = {"Text", "Label", "TextEdit"};
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = 0; at < source.size(); ++at) {
    for (const std::string& type : types) {
      if (source.compare(at, type.size(), type) != 0) continue;
      if (at > 0 && word(source[at - 1])) continue;
      std::size_t open = at + type.size();
      while (open < source.size() && (source[open] == ' ' || source[open] == '\t')) ++open;
      if (open >= source.size() || source[open] != '{') continue;
      // The block, skipping strings and comments; only its own level is kept.
      Declaration found{type, static_cast<std::size_t>(std::count(source.begin(), source.begin() + at, '\n')) + 1, {}};
      int depth = 1;
      for (std::size_t i = open + 1; i < source.size() && depth > 0; ++i) {
        const char c = source[i];
        if (c == '"' || c == '\'') {
          for (++i; i < source.size() && source[i] != c; ++i) {
            if (source[i] == '\\') ++i;
          }
          continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
          i = source.find('\n', i);
          if (i == std::string::npos) break;
        } else if (c == '{') {
          ++depth;
        } else if (c == '}') {
          --depth;
        }
        if (depth == 1 && c != '}') found.body += c;
      }
      out.push_back(std::move(found));
    }
  }
  return out;
}

VelmoRequest hostileRequest() {
  VelmoRequest r = sampleRequest({.id = "p1",
                                  .cwd = ("/tmp/" + markup).toStdString(),
                                  .detail = ("rm -rf " + markup).toStdString(),
                                  .createdAt = std::chrono::system_clock::now()});
  r.risk = CommandRisk(CommandRisk::Level::high, CommandRisk::Code::recursiveDelete);
  return r;
}

// Every text item of the window, popups included.
void eachText(QQuickItem* item, const std::function<void(QQuickItem&)>& visit) {
  if (item->inherits("QQuickText")) visit(*item);
  for (QQuickItem* child : item->childItems()) eachText(child, visit);
}

}  // namespace

class PlainTextPngTests : public QObject {
  Q_OBJECT

 private slots:
  // Every Text, Label and TextEdit of the module says textFormat: ….PlainText in its own block,
  // so that none reads markup from what it shows. The app has no fixed rich text of its own.
  void everyTextItemOfTheModuleIsPlainText() {
    int seen = 0;
    QStringList missing;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELMO_SOURCE_DIR) / "VelmoMacUI" / "Qt")) {
      if (entry.path().extension() != ".qml") continue;
      for (const Declaration& found : textDeclarations(testing::contents(entry.path()))) {
        ++seen;
        static const std::regex plain("(^|[\\s;])textFormat\\s*:\\s*(Text|TextEdit)\\.PlainText\\b");
        if (!std::regex_search(found.body, plain)) {
          missing << QString::fromStdString(entry.path().filename().string() + ":" + std::to_string(found.line));
        }
      }
    }
    QVERIFY2(seen > 50, "the scan found the module's text items");
    QVERIFY2(missing.isEmpty(), qPrintable("not plain text: " + missing.join(", ")));
  }

  // The scan reads blocks as QML has them.
  void theScanReadsOnlyEachBlocksOwnLevel() {
    const auto found = textDeclarations(
        "Item {\n Text { text: \"{\"; textFormat: Text.PlainText }\n"
        " T.Label {\n  Rectangle { property int textFormat: 1 }\n  // textFormat: Text.PlainText\n }\n"
        " TightLabel { }\n TextEdit {\n  textFormat: TextEdit.PlainText\n }\n}\n");
    QCOMPARE(found.size(), std::size_t(3));
    QCOMPARE(found[0].type, std::string("Text"));
    QVERIFY(found[0].body.find("textFormat: Text.PlainText") != std::string::npos);
    QCOMPARE(found[1].type, std::string("Label"));
    QCOMPARE(found[1].line, std::size_t(3));
    QVERIFY(found[1].body.find("textFormat") == std::string::npos);
    QCOMPARE(found[2].type, std::string("TextEdit"));
  }

  // A folder, a command, a notice's title, a device's name and a hub message of markup: each
  // shows as its characters (as wide as they are in its font), the folder's tooltip too, and
  // nothing is fetched.
  void markupFromRequestsShowsAsWrittenAndFetchesNothing() {
    RecordingNetwork network;
    PngStage stage("plain-text");
    stage.engine().setNetworkAccessManagerFactory(&network);
    MacModel::Fixture values;
    values.hub = HubStatus::online;
    values.pending = {hostileRequest()};
    values.bridge = BridgeStatus::synced(std::chrono::system_clock::now());
    values.agents.byAgent["claude"] = AgentLink::connected;
    values.message = markup.toStdString();
    values.macName = markup.toStdString();
    values.version = "1.3";
    VelmoRequest notice = hostileRequest();
    notice.id = "n1";
    notice.kind = VelmoRequest::Kind::notice;
    notice.agent = ("mcp:" + markup).toStdString();
    notice.title = markup.toStdString();
    notice.state = VelmoRequest::State::closed;
    values.notices = {notice};
    const auto model = MacModel::fixture(values, {nullptr, [](auto task) { task(); }});
    ModelFace face(*model);
    stage.engine().rootContext()->setContextProperty("panelModel", &face);
    stage.show("MenuView { model: panelModel; menuScreenHeight: 1000 }", MacSurface::opaque, 0);
    stage.hover(stage.find("cardFolder"));
    // The tooltip shows after its delay.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          bool shows = false;
          eachText(stage.window().contentItem(), [&](QQuickItem& text) {
            shows |= text.isVisible() && text.property("text").toString().startsWith("/tmp/<img");
          });
          return shows;
        }(),
        5000);
    stage.shoot("markup");

    int checked = 0;
    eachText(stage.window().contentItem(), [&](QQuickItem& text) {
      const QString shown = text.property("text").toString();
      if (!text.isVisible() || !shown.contains("<font")) return;
      ++checked;
      const qreal written = QFontMetricsF(text.property("font").value<QFont>()).horizontalAdvance(shown);
      QVERIFY2(std::abs(text.implicitWidth() - written) < 2,
               qPrintable(QString("%1 drawn %2 wide, written %3").arg(shown).arg(text.implicitWidth()).arg(written)));
    });
    // The header's name, the hub's message, the folder's tooltip and the notice's line.
    QVERIFY2(checked >= 4, qPrintable(QString::number(checked)));
    QCoreApplication::processEvents();
    QCOMPARE(network.asked(), QStringList());
    stage.engine().setNetworkAccessManagerFactory(nullptr);
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::PlainTextPngTests)
#include "PlainTextPngTests.moc"
