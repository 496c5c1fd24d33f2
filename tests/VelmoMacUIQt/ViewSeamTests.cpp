// What the views name on the C++ side is checked against it, since QML reads a name it does not
// know as nothing, silently: every text key a view names is a fixed text of the text table, and
// every value of a face's enumeration that a view names is one of its values.

#include "VelmoMacUI/Qt/Kit/Texts.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"

#include <QtTest/QTest>

#include <QQmlComponent>
#include <QQmlEngine>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;

struct Use {
  std::string file;
  std::size_t line = 0;
  std::string name;  // what the view names; empty where it names no literal
};

std::string where(const Use& use) { return use.file + ":" + std::to_string(use.line); }

// Every match of `pattern` in the module's QML sources, with its first group.
std::vector<Use> usesIn(const std::string& source, const std::string& file, const std::regex& pattern) {
  std::vector<Use> out;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), pattern); it != std::sregex_iterator(); ++it) {
    const auto at = static_cast<std::ptrdiff_t>(it->position());
    out.push_back(
        {file, static_cast<std::size_t>(std::count(source.begin(), source.begin() + at, '\n')) + 1, (*it)[1].str()});
  }
  return out;
}

std::vector<Use> moduleUses(const std::regex& pattern) {
  std::vector<Use> out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELMO_SOURCE_DIR) / "VelmoMacUI" / "Qt")) {
    if (entry.path().extension() != ".qml") continue;
    for (Use& use : usesIn(testing::contents(entry.path()), entry.path().filename().string(), pattern)) {
      out.push_back(std::move(use));
    }
  }
  return out;
}

// A call of Texts.text and its argument when that is one string literal.
const std::regex textCall("\\bTexts\\.text\\(\\s*(?:\"([^\"\\\\]*)\"\\s*\\))?");

// Type.Enumeration.value, the way views name a face's values.
const std::regex enumValue("\\b([A-Z]\\w*\\.[A-Z]\\w*\\.[a-z]\\w*)\\b");

// Whether the name is one of the module's types; T.ScrollBar.vertical is another module's.
bool namesModuleType(const std::string& name) {
  const std::string type = name.substr(0, name.find('.'));
  return qmlTypeId("Velmo.UI", 1, 0, type.c_str()) >= 0;
}

// What the name reads as in QML: a number for a value of the enumeration, else undefined.
QString kindOf(QQmlEngine& engine, const std::string& name) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Velmo.UI\nQtObject { readonly property string kind: typeof(" +
                        QByteArray::fromStdString(name) + ") }",
                    QUrl());
  const std::unique_ptr<QObject> made(component.create());
  return made ? made->property("kind").toString() : component.errorString();
}

}  // namespace

class ViewSeamTests : public QObject {
  Q_OBJECT

 private slots:
  // Each key is a literal, so that this scan sees it, and each gives a text: a key the table
  // lacks, or one with placeholders, would show an empty line.
  void everyTextKeyOfTheViewsIsAFixedTextOfTheTable() {
    const std::vector<Use> uses = moduleUses(textCall);
    QVERIFY2(uses.size() > 50, "the scan found the views' texts");
    const Texts texts;
    QStringList wrong;
    for (const Use& use : uses) {
      if (use.name.empty()) {
        wrong << QString::fromStdString(where(use) + " names no literal key");
      } else if (texts.text(QString::fromStdString(use.name)).isEmpty()) {
        wrong << QString::fromStdString(where(use) + " \"" + use.name + "\"");
      }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable("no fixed text: " + wrong.join(", ")));
  }

  void theScanSeesEveryCallAndItsKey() {
    const auto found =
        usesIn("a: Texts.text(\"card.allow\")\nb: Texts.text( key )\nc: Texts.text(\"x\" + y)\n", "View.qml", textCall);
    QCOMPARE(found.size(), std::size_t(3));
    QCOMPARE(found[0].name, std::string("card.allow"));
    QCOMPARE(found[1].line, std::size_t(2));
    QVERIFY(found[1].name.empty());
    QVERIFY(found[2].name.empty());
  }

  // A value renamed or gone on the C++ side reads as undefined in QML, and a comparison with it
  // is then false everywhere, silently.
  void everyEnumerationValueOfTheViewsIsAValueOfItsFace() {
    QQmlEngine engine;
    QCOMPARE(kindOf(engine, "Card.Dot.healthy"), QString("number"));
    const std::vector<Use> uses = moduleUses(enumValue);
    QStringList wrong;
    int checked = 0;
    for (const Use& use : uses) {
      if (!namesModuleType(use.name)) continue;
      ++checked;
      if (kindOf(engine, use.name) != "number") wrong << QString::fromStdString(where(use) + " " + use.name);
    }
    QVERIFY2(checked > 10, "the scan found the views' enumeration values");
    QVERIFY2(wrong.isEmpty(), qPrintable("no such value: " + wrong.join(", ")));
  }

  void aValueAFaceLacksReadsAsUndefined() {
    QQmlEngine engine;
    QCOMPARE(kindOf(engine, "Card.Dot.unhealthy"), QString("undefined"));
    QCOMPARE(kindOf(engine, "ModelFace.Hub.stopped"), QString("undefined"));
    QVERIFY(namesModuleType("SetupFace.Phase.ready"));
    QVERIFY(!namesModuleType("T.ScrollBar.vertical"));
  }

  // A text comes as MacL10n gives it, the desktop's wording from the resources included; a key
  // without a row, or with placeholders, gives none.
  void aKeyGivesItsTextAsTheTableHasIt() {
    const Texts texts;
    const struct {
      const char* key;
      QString text;
    } cases[] = {
        {"requests.allow", "Allow"},
        {"card.keysAllowDeny", QString::fromUtf8("Ctrl+\u21a9 Allow \u00b7 Ctrl+\u232b or Esc Deny")},
        {"card.project", ""},
        {"card.nothing", ""},
        {"", ""},
    };
    for (const auto& c : cases) QCOMPARE(texts.text(c.key), c.text);
    QCOMPARE(texts.appName(), QString("Velmo Dassik"));
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::ViewSeamTests)
#include "ViewSeamTests.moc"
