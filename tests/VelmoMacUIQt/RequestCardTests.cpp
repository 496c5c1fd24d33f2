// The request card over the app's model: one card in a 360-wide window, its requests decoded
// from the hub's JSON and its answers posted to a scripted hub. Every kind of card is saved as
// PNGs light and dark; the answers check what reaches the hub.

#include "Platform/Desktop/UserDefaults.h"
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HubEventSource.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Card/PendingRequestList.h"
#include "VelmoMacUI/Qt/Kit/Theme.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"
#include "tests/cli/ScriptedServer.h"

#include <QtTest/QTest>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::near;
using testing::PngStage;
using testing::ScriptedServer;

// The hub's dates are whole seconds; the cards are drawn at a fixed time 0.8 s past one.
const Date now = Date(std::chrono::seconds(1'767'000'000));
// Requests take their dates from `now` and the face takes its clock from this value, so times
// shown on the cards do not depend on when the tests run.
const Date cardTime = now + 800ms;

std::string iso(Date date) { return VelmoJSON::formatDate(date); }

// A request as the hub lists it; a permission's risk is the classifier's verdict on its command.
nlohmann::json hubRequest(std::string id, std::string kind, std::string title, std::string detail) {
  // The defaults describe a pending request two minutes old with no options. Tests overwrite or
  // add single fields on the returned JSON, such as an expiry, a folder or an offered rule.
  nlohmann::json out = {{"id", id},
                        {"agent", "claude"},
                        {"kind", kind},
                        {"state", "pending"},
                        {"title", title},
                        {"detail", detail},
                        {"options", nlohmann::json::array()},
                        {"createdAt", iso(now - 2min)}};
  // A permission with an empty detail has no command to classify and carries no risk. The edit
  // card below is such a case.
  if (kind == "permission" && !detail.empty()) out["risk"] = RiskClassifier::classify(detail).toJSON();
  return out;
}

// The hub: it lists the requests once and then streams nothing.
class ListedHub final : public HubEventSource {
 public:
  ListedHub(boost::asio::io_context& io, std::vector<VelmoRequest> pending) : io_(io), pending_(std::move(pending)) {}

  // The stream is handed to the caller while its sending end stays in feed_. Nothing is ever put
  // into it, so a reader simply goes on waiting.
  boost::asio::awaitable<SSEItemStream> connect() override {
    auto [stream, continuation] = SSEItemStream::make(io_.get_executor(), Clock::system());
    feed_.emplace(std::move(continuation));
    co_return std::move(stream);
  }
  // The member is copied and not moved out, so asking again gives the same list.
  boost::asio::awaitable<std::vector<VelmoRequest>> pendingRequests() override { co_return pending_; }

 private:
  boost::asio::io_context& io_;
  std::vector<VelmoRequest> pending_;
  // Optional, because there is no continuation until connect() has made the stream.
  std::optional<SSEItemStream::Continuation> feed_;
};

// The content length is fixed at 11, the number of bytes in {"ok":true}, and must change with the
// body. A failure reply carries the same body, so only the status code tells the two apart.
ScriptedServer::Reply status(int code) {
  return {{"HTTP/1.1 " + std::to_string(code) +
           " X\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}"}};
}
// A hub that takes the answer and keeps it waiting.
ScriptedServer::Reply silence() { return {{}, true}; }

// The model over the listed hub and a scripted answering hub, its loop turned by Qt's, and the
// face the cards read.
using Listed = std::vector<nlohmann::json>;

// Listing and answering take different ways. The pending requests come straight from ListedHub
// without a socket, while answers go over HTTP to the scripted server. What the server has
// received is therefore just what the cards sent. Both the hub's work and the model's tasks move
// on only while Qt's event loop runs, so a test has to wait through Qt and must not block.
class CardHub {
 public:
  // The replies are used in order, one for each request that reaches the server.
  explicit CardHub(Listed listed, std::vector<ScriptedServer::Reply> replies = {}) : server_(std::move(replies)) {
    std::vector<VelmoRequest> pending;
    for (const auto& json : listed) pending.push_back(VelmoRequest::fromJSON(json));
    poll_.setInterval(1);
    // poll() runs the handlers that are ready and returns without blocking the window. Once it
    // runs out of work the context counts as stopped and would ignore later handlers, so restart()
    // has to come before each turn.
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      io_.restart();
      io_.poll();
    });
    poll_.start();
    // The model's home folders lie in a temporary directory, which keeps the test away from the
    // user's own files.
    const std::filesystem::path home = folder_.path().toStdString();
    MacModel::Dependencies dependencies{
        .source = std::make_shared<ListedHub>(io_, pending),
        .answerer = std::make_shared<HTTPHubAnswerer>(
            io_.get_executor(),
            HubEndpoint{URLComponents{.host = "127.0.0.1", .port = server_.port()},
                        [] { return std::optional<std::string>(std::string(64, 'b')); }},
            std::nullopt),
        .environment = {.velmoHome = home / "velmo", .userHome = home / "user", .lanPort = 4751},
        .macName = "Desk",
        .version = "1.4",
        .defaults = UserDefaults::inMemory("{}"),
    };
    // Hub work goes to io_. The model's tasks are queued to the application object, so they run on
    // Qt's thread in a later turn and never inside the call that posted them.
    model_ = std::make_unique<MacModel>(
        std::move(dependencies),
        MacModel::Executors{
            &io_, [](MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); }});
    // The timer that turns io_ needs Qt's event loop, which does not run inside this constructor.
    // A new hub has to be waited for with loaded() before its requests can be expected.
    model_->start();
    face_ = std::make_unique<ModelFace>(*model_);
    face_->setNow(QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(cardTime.time_since_epoch()).count(), Qt::UTC));
  }
  // The face was built over the model and goes first, then the model, then the server. The last
  // turn of the loop lets handlers that this teardown has made ready run while io_ still exists.
  ~CardHub() {
    face_.reset();
    model_.reset();
    server_.finish();
    io_.restart();
    io_.poll();
  }

  // The count must match exactly. A wrong number of requests therefore ends in a timeout after 5 s
  // and a false result.
  bool loaded(std::size_t count) {
    return QTest::qWaitFor([&] { return model_->pending().size() == count; }, 5000);
  }
  MacModel& model() { return *model_; }
  ModelFace& face() { return *face_; }
  ScriptedServer& server() { return server_; }

 private:
  QTemporaryDir folder_;
  ScriptedServer server_;
  boost::asio::io_context io_;
  QTimer poll_;
  std::unique_ptr<MacModel> model_;
  std::unique_ptr<ModelFace> face_;
};

// The cards of the face's pending list in a column, the keyboard target marked.
const QString cards = R"(Column {
  width: 344
  spacing: 8
  Repeater {
    model: testFace.pending
    delegate: RequestCard {
      required property var model
      face: testFace
      width: 344
      request: model.request
      isKeyboardTarget: testFace.keyboardTarget === model.id
    }
  }
})";

// The first item of the name on view: every card holds the parts of every kind.
QQuickItem* shown(const PngStage& stage, const char* name) {
  // Null means either that no item has the name or that each one found is hidden; shows() and
  // read() treat the two alike.
  for (QQuickItem* item : stage.findAll(name)) {
    if (item->isVisible()) return item;
  }
  return nullptr;
}
bool shows(const PngStage& stage, const char* name) { return shown(stage, name) != nullptr; }
QString read(const PngStage& stage, const char* name, const char* property = "text") {
  const QQuickItem* item = shown(stage, name);
  return item ? item->property(property).toString() : QStringLiteral("<no %1>").arg(name);
}

// The pill's kind is an enum value; its key name, such as "quiet" or "primary", is what the tests
// compare.
QString pillKind(const PngStage& stage, const char* name) {
  const QQuickItem* item = shown(stage, name);
  return item ? testing::enumKey<Theme::Pill>(item->property("kind")) : QStringLiteral("<no %1>").arg(name);
}

// The keys go to the window and from there to whatever has the focus, so a test clicks the field
// before it types.
void type(QWindow& window, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(&window, *c);
}

// Waits for the hub to have `count` requests while Qt's loop, and so the model's, runs on.
bool received(ScriptedServer& server, std::size_t count) {
  // The server is asked with a wait of zero, so it only looks. A blocking wait would hold up the
  // very thread that has to send the request, and the request would not arrive.
  return QTest::qWaitFor([&] { return server.awaitRequests(count, std::chrono::milliseconds(0)); }, 5000);
}

// Every element on view that the accessibility tree reaches under an interface:
// "role|name|description".
void collect(QAccessibleInterface* node, QStringList& out) {
  // An invisible element is dropped together with everything below it.
  if (!node || node->state().invisible) return;
  // Name and description are filled in by one call, so a percent sign and digit inside a name is
  // not taken for the place of the description.
  out << QStringLiteral("%1|%2|%3")
             .arg(node->role())
             .arg(node->text(QAccessible::Name), node->text(QAccessible::Description));
  for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out);
}

// The body begins after the first blank line, four characters on from where "\r\n\r\n" is found.
// The request passed in must hold that line.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
std::string lineOf(const std::string& request) { return request.substr(0, request.find("\r\n")); }

}  // namespace

// Most tests here go the same way: build JSON with hubRequest(), put it in a CardHub, show the
// cards, act through the mouse or keyboard, then read either the scene or the server's list of
// requests. Where the stage is declared before the hub, the scene must be emptied before the hub
// goes; where the hub comes first, the stage is destroyed before it and needs no such step.
class RequestCardTests : public QObject {
  Q_OBJECT

 private:
  // Shows the hub's pending requests as cards.
  void show(PngStage& stage, CardHub& hub, std::size_t count) {
    QVERIFY(hub.loaded(count));
    // The face must be in the context before the scene is made, since the cards' QML takes its
    // list and its keyboard target from "testFace".
    stage.engine().rootContext()->setContextProperty("testFace", &hub.face());
    stage.show(cards);
    stage.window().requestActivate();
    // Keyboard shortcuts need an active window, so the tests that press keys depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&stage.window()));
    QTest::qWait(20);
  }
  // One card over a request the model does not list among the pending ones (a notice, a test).
  void showAlone(PngStage& stage, CardHub& hub, const nlohmann::json& request) {
    // The card still gets the hub's face, but its request comes from a row built here, as the
    // pending list has none for it.
    stage.engine().rootContext()->setContextProperty("testFace", &hub.face());
    stage.engine().rootContext()->setContextProperty("testRequest",
                                                     PendingRequestList::row(VelmoRequest::fromJSON(request)));
    stage.show("RequestCard { face: testFace; width: 344; request: testRequest }");
  }
  // Lets an answer that should not go reach the hub if it went anyway.
  static void settle() { QTest::qWait(300); }

 private slots:
  void everyKindOfCard() {
    PngStage stage("RequestCard");
    struct Case {
      const char* name;
      nlohmann::json request;
      QString headline;
      QString badge;  // empty: none
      bool answers;   // an answer area
    };
    // The diff has three added lines and one removed. The "@@" line and the unchanged "return 0;"
    // count for neither side, which gives "+3 −1" in the headline.
    auto edit = hubRequest("e", "permission", "Edit", "");
    edit["diff"] = {{"file", "main.c"},
                    {"isNewFile", false},
                    {"lines", {"@@", "-int x = 1;", "+int x = 2;", "+int y = 3;", "+int z = 4;", " return 0;"}},
                    {"moreLines", 0}};
    // The detail repeats the question and then has one line for each option, with the option's
    // name before the colon and its note after it.
    auto question = hubRequest("q", "question", "Pick one", "Pick one\nA: first\nB: second");
    question["options"] = {"A", "B"};
    // The command contains a zero-width space that cannot be seen when drawn. The "disguised"
    // field carries the same command with that character spelled out.
    auto disguised = hubRequest("d", "permission", "Bash", "ls\u200b -la");
    disguised["disguised"] = {{"count", 1}, {"bidi", false}, {"text", "ls<U+200B> -la"}};
    auto notice = hubRequest("n", "notice", "Build finished", "All 214 tests passed");
    notice["expiresAt"] = iso(now + 5min);
    auto test = hubRequest("t", "test", "Test notification", "");
    test["agent"] = "velmo";
    auto offer = hubRequest("o", "permission", "Bash", "npm install left-pad");
    offer["alwaysAllow"] = {{"scope", "localSettings"}, {"rule", "Bash(npm install:*)"}};
    offer["cwd"] = "/home/me/projects/shop";
    auto chain = hubRequest("c", "permission", "Bash", "git add . && git commit -m wip");
    // An empty headline or badge is left unchecked by the loop below; such a case is there for its
    // pictures and its answer area.
    const Case cases[] = {
        {"git-push", hubRequest("p", "permission", "Bash", "git push origin main"),
         "Pushes commits to a remote repository", "Medium risk", true},
        {"ls", hubRequest("l", "permission", "Bash", "ls -la"), "Run ls", "Low risk", true},
        {"edit", edit, QString::fromUtf8("Edit main.c (+3 \u22121)"), "", true},
        {"question", question, "Pick one", "", true},
        {"disguised", disguised, "", "", true},
        {"notice", notice, "Build finished", "", false},
        {"test", test, "Test notification", "", false},
        {"always-allow", offer, "", "", true},
        {"two-commands", chain, "", "", true},
    };
    for (const Case& c : cases) {
      // Only permissions and questions go through the pending list. For the other kinds the hub
      // stays empty and the card is shown alone.
      const bool listed = c.request["kind"] == "permission" || c.request["kind"] == "question";
      CardHub hub(listed ? Listed{c.request} : Listed{});
      if (listed) {
        show(stage, hub, 1);
      } else {
        showAlone(stage, hub, c.request);
      }
      stage.shoot(c.name);
      // The guard is declared after the hub and so runs before the hub is destroyed. It takes the
      // cards off the stage while the face they are bound to still exists, also when a check fails
      // and returns early.
      const auto clear = qScopeGuard([&] { stage.show("Item {}"); });
      if (!c.headline.isEmpty()) QCOMPARE(read(stage, "headline"), c.headline);
      QCOMPARE(shows(stage, "answerArea"), c.answers);
      // Only the notice expires here, and a notice never shows its time left.
      QVERIFY(!shows(stage, "timeLeft"));
      if (!c.badge.isEmpty()) {
        // The badge is reached as the first child of the summary, so the order of the items inside
        // the card matters here.
        const QQuickItem* badge = stage.find("summary")->childItems().first();
        QVERIFY2(badge->isVisible(), c.name);
        QCOMPARE(badge->property("look").toMap().value("text").toString(), c.badge);
      }
    }
  }

  void partsOfTheCards() {
    PngStage stage("RequestCardParts");
    {
      // The high-risk delete: summed up all the same, Allow quiet, no Always Allow though one
      // is offered, and the hint of a guarded card.
      auto remove = hubRequest("r", "permission", "Bash", "rm -rf build");
      // The rule is offered on purpose: only then does the missing Always Allow button show that
      // the high risk withholds it.
      remove["alwaysAllow"] = {{"scope", "localSettings"}, {"rule", "Bash(rm:*)"}};
      CardHub hub(Listed{remove});
      show(stage, hub, 1);
      const auto clear = qScopeGuard([&] { stage.show("Item {}"); });
      stage.shoot("recursive-delete");
      QCOMPARE(read(stage, "headline"), "Delete build");
      QCOMPARE(stage.find("summary")->childItems().first()->property("look").toMap().value("text").toString(),
               "High risk");
      QCOMPARE(pillKind(stage, "allow"), "quiet");
      QVERIFY(!shows(stage, "alwaysAllow"));
      QVERIFY(!shows(stage, "rule"));
      QCOMPARE(read(stage, "keyHint"), QString::fromUtf8("Ctrl+\u232b or Esc Deny \u00b7 Allow needs a click"));
    }
    {
      auto ls = hubRequest("l", "permission", "Bash", "ls -la");
      // 59.2 s after the card's time.
      ls["expiresAt"] = iso(now + 60s);
      CardHub hub(Listed{ls});
      show(stage, hub, 1);
      const auto clear = qScopeGuard([&] { stage.show("Item {}"); });
      stage.shoot("expiring");
      // The request expires 60 s after `now` and the cards are drawn 0.8 s after it, so 59.2 s are
      // left. The text rounds up to 60 and not down to 59.
      QCOMPARE(read(stage, "timeLeft"), "60 s left");
      const QQuickItem* left = stage.find("timeLeft");
      // With this little time left the text is both heavier and in the warning colour. The colour
      // comes straight from the property and not from a pixel, so it must match exactly, with a
      // tolerance of 0.
      QCOMPARE(left->property("font").value<QFont>().weight(), QFont::DemiBold);
      QVERIFY(near(left->property("color").value<QColor>(),
                   stage.engine()
                       .singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"))
                       ->property("warning")
                       .value<QColor>(),
                   0));
      QCOMPARE(read(stage, "keyHint"), QString::fromUtf8("Ctrl+\u21a9 Allow \u00b7 Ctrl+\u232b or Esc Deny"));
      QCOMPARE(pillKind(stage, "allow"), "primary");
    }
    {
      auto question = hubRequest("q", "question", "Pick one", "Pick one\nA: first\nB: second");
      question["options"] = {"A", "B"};
      CardHub hub(Listed{question});
      show(stage, hub, 1);
      const auto clear = qScopeGuard([&] { stage.show("Item {}"); });
      // The context keeps only the question's own line; the lines about the options have moved to
      // the option rows checked next.
      QCOMPARE(read(stage, "context"), "Pick one");
      // The option's name comes from the "options" field and its note from the matching line of
      // the detail: "A: first" gives option A with the note "first". Numbers start at 1.
      for (const auto& [name, number, option, note] :
           {std::tuple{"option1", 1, "A", "first"}, std::tuple{"option2", 2, "B", "second"}}) {
        QCOMPARE(stage.find(name)->property("number").toInt(), number);
        QCOMPARE(read(stage, name, "option"), option);
        QCOMPARE(read(stage, name, "note"), note);
      }
      QCOMPARE(read(stage, "answerField", "placeholderText"), QString::fromUtf8("Other answer\u2026"));
      // A question takes no shortcuts and shows no hint.
      QVERIFY(!shows(stage, "keyHint"));
    }
    {
      auto chain = hubRequest("c", "permission", "Bash", "git add . && git commit -m wip");
      CardHub hub(Listed{chain});
      show(stage, hub, 1);
      const auto clear = qScopeGuard([&] { stage.show("Item {}"); });
      // "&&" parts the line into git add and git commit, so the caption counts two commands.
      QCOMPARE(read(stage, "caption"), QString::fromUtf8("Bash \u00b7 2 commands"));
    }
  }

  // What each action posts to the hub.
  void answers() {
    PngStage stage("RequestCardAnswers");
    struct Case {
      const char* name;
      nlohmann::json request;
      std::function<void(PngStage&)> act;
      std::optional<std::string> posted;  // the body; nothing: no POST
    };
    auto question = hubRequest("q", "question", "Pick one", "Pick one");
    question["options"] = {"A", "B"};
    // The key and its modifiers are captured by value, since the returned action runs long after
    // this call has ended.
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
      return [=](PngStage& s) { QTest::keyClick(&s.window(), Qt::Key(key), modifiers); };
    };
    // The pairs belong together. Ctrl+Return allows the harmless command but does nothing for the
    // guarded delete, which can still be denied from the keyboard. Typed text is trimmed before it
    // is sent, " yes " becoming "yes", and text of nothing but spaces is not sent at all.
    const Case cases[] = {
        {"ctrl-return on the target", hubRequest("l", "permission", "Bash", "ls -la"),
         press(Qt::Key_Return, Qt::ControlModifier), R"({"decision":"allow"})"},
        {"ctrl-return on a guarded card", hubRequest("r", "permission", "Bash", "rm -rf build"),
         press(Qt::Key_Return, Qt::ControlModifier), std::nullopt},
        {"escape", hubRequest("l", "permission", "Bash", "ls -la"), press(Qt::Key_Escape), R"({"decision":"deny"})"},
        {"ctrl-backspace", hubRequest("r", "permission", "Bash", "rm -rf build"),
         press(Qt::Key_Backspace, Qt::ControlModifier), R"({"decision":"deny"})"},
        {"option row 2", question, [](PngStage& s) { s.click(s.find("option2")); }, R"({"text":"B"})"},
        {"send typed", question,
         [](PngStage& s) {
           s.click(shown(s, "answerField"));
           type(s.window(), " yes ");
           QTest::keyClick(&s.window(), Qt::Key_Return);
         },
         R"({"text":"yes"})"},
        {"blank typed", question,
         [](PngStage& s) {
           s.click(shown(s, "answerField"));
           type(s.window(), "   ");
           QTest::keyClick(&s.window(), Qt::Key_Return);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
      // A 200 is scripted even for the cases that must post nothing, so an answer sent by mistake
      // would be taken and then found by the check.
      CardHub hub(Listed{c.request}, {status(200)});
      show(stage, hub, 1);
      const auto clear = qScopeGuard([&] { stage.show("Item {}"); });
      c.act(stage);
      if (c.posted) {
        // The request has to arrive before finish() is called, because finish() ends the server
        // and hands back what it has received so far.
        QVERIFY2(received(hub.server(), 1), c.name);
        const auto sent = hub.server().finish();
        QCOMPARE(sent.size(), std::size_t(1));
        const std::string id = c.request["id"];
        QCOMPARE(lineOf(sent[0]), "POST /v1/requests/" + id + "/answer HTTP/1.1");
        QCOMPARE(bodyOf(sent[0]), *c.posted);
      } else {
        // Here there is nothing to wait for, so a fixed pause gives a mistaken answer time to
        // arrive before the server is closed.
        settle();
        QVERIFY2(hub.server().finish().empty(), c.name);
      }
    }
  }

  // Two cards are on view, a permission that could take the shortcuts and a question with a text
  // field. While the field has the focus, Ctrl+Return must not allow the permission and Escape
  // must not deny it.
  void ctrlReturnInAQuestionsFieldAllowsNothing() {
    auto question = hubRequest("q", "question", "Why?", "Why?");
    CardHub hub(Listed{hubRequest("l", "permission", "Bash", "ls -la"), question}, {status(200)});
    PngStage stage("RequestCardAnswers");
    show(stage, hub, 2);
    stage.shoot("target-and-question");
    stage.click(shown(stage, "answerField"));
    type(stage.window(), "ok");
    QTest::keyClick(&stage.window(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&stage.window(), Qt::Key_Escape);
    // The pause comes before the plain Return, so an answer set off by the two shortcuts would
    // arrive as a request of its own and raise the final count above one.
    settle();
    // Return still sends the field's answer, and only that.
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    QVERIFY(received(hub.server(), 1));
    // The second pause catches anything that follows the field's answer; the count of one below
    // speaks for all three key presses.
    settle();
    const auto sent = hub.server().finish();
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(lineOf(sent[0]), "POST /v1/requests/q/answer HTTP/1.1");
    QCOMPARE(bodyOf(sent[0]), R"({"text":"ok"})");
  }

  void aTypedAnswerStaysUntilTheHubTakesIt() {
    auto question = hubRequest("q", "question", "Why?", "Why?");
    // The first attempt is refused with a 500 and the second taken, which lets one test see the
    // text both kept and cleared.
    CardHub hub(Listed{question}, {status(500), status(200)});
    PngStage stage("RequestCardAnswers");
    QVERIFY(hub.loaded(1));
    stage.engine().rootContext()->setContextProperty("testFace", &hub.face());
    // The card over a copy of its row, so it outlives the request's leaving the list.
    stage.show("RequestCard { face: testFace; width: 344; request: testFace.pending.get(0).request }");
    // The search starts at the field and climbs until an item has a `reply` property, which is the
    // card itself. It stops at the topmost item if none has one.
    QQuickItem* card = shown(stage, "answerField")->parentItem();
    while (card->parentItem() != nullptr && !card->property("reply").isValid()) card = card->parentItem();
    stage.click(shown(stage, "answerField"));
    type(stage.window(), " yes ");
    QCOMPARE(card->property("reply").toString(), " yes ");
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    // The model's message is the sign that the refusal has come back. The answer must also have
    // stopped being in flight before Return is pressed again, since a card sends nothing while an
    // answer is under way.
    QVERIFY(QTest::qWaitFor([&] { return hub.model().message().has_value(); }, 5000));
    QTRY_VERIFY(hub.face().answering().isEmpty());
    // The reply keeps its outer spaces; they are left out only of the text that is posted.
    QCOMPARE(card->property("reply").toString(), " yes ");
    QCOMPARE(read(stage, "answerField"), " yes ");
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    // An accepted answer takes the request off the pending list, and by then the card must have
    // emptied its reply and its field.
    QTRY_VERIFY(hub.model().pending().empty());
    QCOMPARE(card->property("reply").toString(), "");
    QCOMPARE(read(stage, "answerField"), "");
    const auto sent = hub.server().finish();
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(bodyOf(sent[1]), R"({"text":"yes"})");
  }

  void accessibilityNamesAndHints() {
    auto offer = hubRequest("o", "permission", "Bash", "npm install left-pad");
    offer["alwaysAllow"] = {{"scope", "localSettings"}, {"rule", "Bash(npm install:*)"}};
    offer["cwd"] = "/home/me/projects/shop";
    auto question = hubRequest("q", "question", "Pick one", "Pick one");
    question["options"] = {"A"};
    CardHub hub(Listed{offer, question});
    PngStage stage("RequestCardAnswers");
    show(stage, hub, 2);
    QStringList seen;
    // The walk starts at the window and takes one snapshot of the tree; the counts below all refer
    // to it.
    collect(QAccessible::queryAccessibleInterface(&stage.window()), seen);
    // Entries must match as a whole, so an element with the right name but another description is
    // not counted.
    const auto count = [&](const QString& entry) { return seen.count(entry); };
    // collect() writes roles as numbers, so the expected entries are built from the same numbers.
    const QString button = QString::number(QAccessible::Button);
    const QString text = QString::number(QAccessible::StaticText);
    // One Deny only: the one behind it for Escape is left out of the tree.
    QCOMPARE(count(button + "|Deny|Claude Code, Bash"), 1);
    // An entry with no description would be the hidden Escape button showing through; the card's
    // own Deny always carries the agent and tool.
    QCOMPARE(count(button + "|Deny|"), 0);
    QQuickItem* escape = shown(stage, "escapeDeny");
    QVERIFY(escape);
    // "Accessible" is an attached property, and its name can only be resolved through the imports
    // of the item's QML context, which is why that context is passed along.
    QCOMPARE(QQmlProperty(escape, "Accessible.ignored", qmlContext(escape)).read().toBool(), true);
    QCOMPARE(count(button + "|Allow|Claude Code, Bash"), 1);
    // The description must be the rule exactly as the card shows it, so the expected text is read
    // from the card and not written out here.
    QCOMPARE(count(button + QString::fromUtf8("|Always Allow|") + read(stage, "rule")), 1);
    QCOMPARE(count(button + "|A|Sends this answer at once"), 1);
    // Only the last part of the folder is read out: "/home/me/projects/shop" becomes "Project
    // shop".
    QCOMPARE(count(text + "|Project shop|"), 1);
    QCOMPARE(count(QString::number(QAccessible::Grouping) + "|Claude Code, Bash|"), 1);
    QCOMPARE(count(QString::number(QAccessible::Grouping) + "|Claude Code, Pick one|"), 1);
    // Nothing on view goes unnamed.
    QCOMPARE(count(button + "||"), 0);
    // Badge and headline are one entry, so a screen reader gets the risk together with what the
    // command does.
    QCOMPARE(count(text + "|Medium risk, Run npm install|"), 1);
    stage.show("Item {}");
  }

  void aSecondClickInFlightSendsNothing() {
    // The first answer is received but gets no reply, which keeps it in flight. The 200 behind it
    // stands ready, so a second answer would be taken and counted.
    CardHub hub(Listed{hubRequest("l", "permission", "Bash", "ls -la")}, {silence(), status(200)});
    PngStage stage("RequestCardAnswers");
    show(stage, hub, 1);
    stage.click(stage.find("allow"));
    QVERIFY(received(hub.server(), 1));
    // The whole answer area is disabled while the answer is under way, not just the button that
    // was clicked.
    QTRY_VERIFY(!stage.find("answerArea")->isEnabled());
    stage.shoot("in-flight");
    // The same button, the opposite button and the Escape shortcut are each tried, so no way of
    // answering is left open during the wait.
    stage.click(stage.find("allow"));
    stage.click(stage.find("deny"));
    QTest::keyClick(&stage.window(), Qt::Key_Escape);
    settle();
    QCOMPARE(hub.server().finish().size(), std::size_t(1));
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::RequestCardTests)
#include "RequestCardTests.moc"
