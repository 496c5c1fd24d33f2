// The visual kit drawn offscreen, light and dark: pills, agent chips, risk badges, diff boxes,
// the hidden-characters chip, option rows, status lines, section titles and tiles. Every case
// is saved as PNGs to look at; the probes check the colours that matter.

#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoShared/Branding/AgentStyle.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

namespace velmo {
namespace {

using testing::near;
using testing::over;
using testing::PngStage;

// The colour is taken by value, so the caller's own keeps its alpha.
QColor faded(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

// Only double quotes are escaped. A backslash in the text would still be read as an escape by QML.
QString quoted(const QString& text) { return "\"" + QString(text).replace("\"", "\\\"") + "\""; }

// Builds a JavaScript array literal to paste into QML. An empty vector gives `[]`, while an empty
// line stays in the array as `""`, so the number of lines is kept.
QString linesOf(const std::vector<std::string>& lines) {
  QStringList out;
  for (const auto& line : lines) out << quoted(QString::fromStdString(line));
  return "[" + out.join(", ") + "]";
}

// A diff of `count` lines: a hunk mark, then removed, added and context lines in turn.
std::vector<std::string> sampleLines(int count) {
  // For a count of 5 this gives the hunk mark, a removed line with limit 1, an added line with
  // limit 20, a context line, and a removed line with limit 4. The added lines are long on purpose
  // of the sample: they carry a trailing remark.
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    if (i == 0) {
      out.emplace_back("@@");
    } else if (i % 3 == 1) {
      out.push_back("-    let limit = " + std::to_string(i));
    } else if (i % 3 == 2) {
      out.push_back("+    let limit = " + std::to_string(i * 10) + " // raised for the batch import of old records");
    } else {
      out.push_back("     return items.prefix(limit)");
    }
  }
  return out;
}

// A point of a pill's fill, inside its rounded end and clear of its text.
QPointF inside(const QQuickItem* item) { return {5, item->height() / 2}; }

}  // namespace

// Each private slot is run by QtTest as a case of its own, with its own stage. A case shows a
// piece of QML, shoots it light and dark, then compares pixels with colours worked out by laying
// `faded` layers over one another in the order they are drawn.
class KitPngTests : public QObject {
  Q_OBJECT

 private slots:
  void pills() {
    PngStage stage("pills");
    const char* kinds[] = {"primary", "secondary", "quiet", "selected", "destructive"};
    for (const MacSurface surface : {MacSurface::material, MacSurface::opaque}) {
      for (const QString state : {"normal", "pressed", "disabled"}) {
        QString row = "Row { spacing: 8\n";
        for (const char* kind : kinds) {
          // The four arguments are filled in one pass, and `%1` serves as both the object name and
          // the `Theme.Pill` member. The label is the kind with its first letter raised, as
          // "primary" becomes "Primary".
          row +=
              QString("PillButton { objectName: \"%1\"; kind: Theme.Pill.%1; text: \"%2\"; down: %3; enabled: %4 }\n")
                  .arg(kind, QString(kind).replace(0, 1, QString(kind[0]).toUpper()),
                       state == "pressed" ? "true" : "false", state == "disabled" ? "false" : "true");
        }
        stage.show(row + "}", surface);
        const auto shot = stage.shoot(QString::fromUtf8(rawValue(surface).data()) + "-" + state);
        // The expected colours are mixed with the theme's window colour, which is what lies behind
        // an opaque surface. Material shots are saved but not probed.
        if (surface != MacSurface::opaque) continue;

        const QQuickItem* primary = stage.find("primary");
        QVERIFY(primary);
        for (const auto& [image, dark] : {std::pair{shot.light, false}, std::pair{shot.dark, true}}) {
          // The theme answers for the appearance in force, so it is set to match the image before
          // the window colour is read.
          stage.appearance().set({dark, false, true, false});
          const QColor window = stage.engine()
                                    .singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"))
                                    ->property("window")
                                    .value<QColor>();
          // A pressed pill is drawn at 0.7 and a disabled one at 0.45. When pressed, the orange's
          // green of 122 adds about 85, and the window's green adds 0.3 of its value.
          const double alpha = state == "normal" ? 1 : state == "pressed" ? 0.7 : 0.45;
          const QColor expected = over(faded(QColor(0xFF7A1A), alpha), window);
          const QColor seen = stage.pixel(image, primary, inside(primary));
          QVERIFY2(near(seen, expected),
                   qPrintable(state + (dark ? " dark " : " light ") + seen.name() + " != " + expected.name()));
        }
      }
    }
    // The disabled pill takes no press.
    stage.show("PillButton { objectName: \"off\"; kind: Theme.Pill.primary; text: \"Allow\"; enabled: false }");
    QQuickItem* off = stage.find("off");
    // QTest wants window coordinates, hence `mapToScene`. The state is read between press and
    // release, since a release would clear `pressed` in either case.
    QTest::mousePress(&stage.window(), Qt::LeftButton, {}, off->mapToScene(inside(off)).toPoint());
    QCOMPARE(off->property("pressed").toBool(), false);
    QTest::mouseRelease(&stage.window(), Qt::LeftButton, {}, off->mapToScene(inside(off)).toPoint());

    // A press anywhere in the capsule counts, padding included; outside its round ends it does not.
    stage.show("PillButton { objectName: \"on\"; kind: Theme.Pill.secondary; text: \"Deny\" }");
    QQuickItem* on = stage.find("on");
    QTest::mousePress(&stage.window(), Qt::LeftButton, {}, on->mapToScene(QPointF(2, on->height() / 2)).toPoint());
    QCOMPARE(on->property("pressed").toBool(), true);
    QTest::mouseRelease(&stage.window(), Qt::LeftButton, {}, on->mapToScene(QPointF(2, on->height() / 2)).toPoint());
    // This point is in the item's rectangle but outside the capsule. At a height of 20, for
    // example, the round end is centred at (10, 10) with radius 10, and (0.5, 0.5) is about 13.4
    // away. It guards against a hit area that is a plain rectangle.
    QTest::mousePress(&stage.window(), Qt::LeftButton, {}, on->mapToScene(QPointF(0.5, 0.5)).toPoint());
    QCOMPARE(on->property("pressed").toBool(), false);
    QTest::mouseRelease(&stage.window(), Qt::LeftButton, {}, on->mapToScene(QPointF(0.5, 0.5)).toPoint());

    stage.show(
        "Row { spacing: 8; ProminentButton { text: \"Connect\" } ProminentButton { text: \"Remove\"; tint: \"#D6391C\" "
        "} }");
    stage.shoot("prominent");

    // The control sizes of the bordered buttons, plain and prominent.
    QString sizes = "Column { spacing: 6\n";
    for (const char* size : {"small", "regular", "large"}) {
      sizes += QString(
                   "Row { spacing: 8; BorderedButton { objectName: \"bordered-%1\"; size: \"%1\"; text: \"Cancel\" }"
                   " ProminentButton { size: \"%1\"; text: \"Connect\" } }\n")
                   .arg(size);
    }
    stage.show(sizes + "}");
    stage.shoot("control-sizes");
    // The comparisons are strict, so a size name that fell back to another size's height would
    // fail. Only the bordered buttons are measured; the prominent ones are there for the picture.
    QVERIFY(stage.find("bordered-small")->height() < stage.find("bordered-regular")->height());
    QVERIFY(stage.find("bordered-regular")->height() < stage.find("bordered-large")->height());
  }

  // A check box shows what its owner says: a click signals and leaves `checked` alone.
  void checkBoxes() {
    PngStage stage("check-boxes");
    stage.show(
        "Column { spacing: 6\n CheckBox { objectName: \"on\"; checked: true; text: \"Done\" }\n"
        " CheckBox { objectName: \"off\"; text: \"Done\" }\n CheckBox { objectName: \"bare\"; checked: true }\n"
        " CheckBox { objectName: \"disabled\"; checked: true; enabled: false; text: \"Done\" } }");
    const auto shot = stage.shoot("states");
    QQuickItem* off = stage.find("off");
    // The signal is named by text because the control is only known here as a `QQuickItem`, which
    // declares no `clicked`. The spy must exist before the click to count it.
    QSignalSpy clicked(off, SIGNAL(clicked()));
    stage.click(off);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(off->property("checked").toBool(), false);
    // The square is looked up beneath the box named "on", as the other boxes may hold a child of
    // the same name.
    const QQuickItem* square = stage.find("on")->findChild<QQuickItem*>("checkBoxSquare");
    QVERIFY(square);
    QCOMPARE(stage.pixel(shot.light, square, QPointF(2.5, 2.5)), QColor(0xFF7A1A));
    // Without text the control is as wide as 14 exactly: no gap is kept for a missing label.
    QCOMPARE(stage.find("bare")->width(), 14.0);
  }

  void chips() {
    PngStage stage("chips");
    QString column = "Column { spacing: 4\n";
    // The chips come from the style table, so a new agent is drawn without a change here. The
    // probes below still need the ids "claude" and "perplexity" to be in it.
    for (const auto& style : AgentStyle::table()) {
      column += QString("AgentChip { objectName: \"chip-%1\"; agent: \"%1\" }\n").arg(QString::fromStdString(style.id));
    }
    column += "AgentChip { objectName: \"chip-mcp\"; agent: \"mcp:github\" }\n";
    // The label is a QML expression joining 19 characters and one more. The check below expects
    // all 20 back, so it fails if the chip cuts or shortens a label of that length.
    column += "AgentChip { objectName: \"chip-label\"; agent: \"claude\"; label: \"Twenty characters!!\" + \"!\" }\n}";
    stage.show(column);
    const auto shot = stage.shoot("all");

    const QQuickItem* claude = stage.find("chip-claude");
    QVERIFY(claude);
    // Three units in from the right edge at half height lies past the text, so the probe reads the
    // chip's fill.
    const QPointF trailing(claude->width() - 3, claude->height() / 2);
    QCOMPARE(stage.pixel(shot.light, claude, trailing), QColor(0xFCE9D2));
    QCOMPARE(stage.pixel(shot.dark, claude, trailing), QColor(0x2B221B));
    QVERIFY(claude->findChild<QQuickItem*>("chipLogo")->isVisible());
    // Perplexity has no artwork: its own teal.
    const QQuickItem* perplexity = stage.find("chip-perplexity");
    QCOMPARE(stage.pixel(shot.light, perplexity, QPointF(perplexity->width() - 3, perplexity->height() / 2)),
             QColor(0x20808D));
    // The logo item is present even when there is no artwork; only its visibility changes.
    // Dropping the item altogether would make this lookup return null.
    QVERIFY(!perplexity->findChild<QQuickItem*>("chipLogo")->isVisible());
    const QQuickItem* label = stage.find("chip-label");
    QCOMPARE(label->findChild<QQuickItem*>("chipText")->property("text").toString(), QString("Twenty characters!!!"));
    // Read aloud: the product's name, and an MCP client's own name as it is written.
    QCOMPARE(claude->property("look").toMap().value("accessibleName").toString(), QString("Claude Code"));
    QCOMPARE(stage.find("chip-mcp")->property("look").toMap().value("accessibleName").toString(), QString("github"));
    // Both names lose the "mcp:" prefix, but the drawn text gains a capital while the spoken name
    // above keeps its lower case.
    QCOMPARE(stage.find("chip-mcp")->findChild<QQuickItem*>("chipText")->property("text").toString(),
             QString("Github"));
  }

  // A renamed logo folder: one log line, chips without logos, and the program goes on.
  void chipsWithoutLogos() {
    QTemporaryDir prefix;
    const std::filesystem::path share = std::filesystem::path(prefix.path().toStdString()) / "share" / "velmo-dassik";
    std::filesystem::create_directories(share);
    // The logos are copied into a temporary directory first, so the rename below never touches the
    // source tree. The directory is removed when `prefix` goes out of scope.
    std::filesystem::copy(std::filesystem::path(VELMO_SOURCE_LOGOS), share / AgentLogos::bundleName,
                          std::filesystem::copy_options::recursive);
    // The rename comes before `AgentLogos` is built, so the name it knows is already gone when it
    // first looks.
    std::filesystem::rename(share / AgentLogos::bundleName, share / "Velmo_VelmoAgentLogos.renamed");
    std::vector<std::string> lines;
    // The logger writes to `lines` by reference, so `lines` is declared before `logos` and
    // outlives it.
    AgentLogos logos({share}, [&](std::string_view line) { lines.emplace_back(line); });

    PngStage stage("chips", &logos);
    stage.show(
        "Column { spacing: 4\n AgentChip { objectName: \"claude\"; agent: \"claude\" }\n"
        " AgentChip { agent: \"codex\" }\n AgentChip { agent: \"grok\" }\n AgentChip { agent: \"kilo\" } }");
    const auto shot = stage.shoot("without-logos");
    const QQuickItem* claude = stage.find("claude");
    QVERIFY(!claude->findChild<QQuickItem*>("chipLogo")->isVisible());
    // Without its logo the claude chip has a stronger fill of its own, not the pale 0xFCE9D2 that
    // `chips` expects when the logo is there.
    QCOMPARE(stage.pixel(shot.light, claude, QPointF(claude->width() - 3, claude->height() / 2)), QColor(0xD97757));
    // The whole list is compared, so four chips without logos must still leave exactly one line.
    // It names the directory searched, not the folder missing from it.
    QCOMPARE(lines, std::vector<std::string>{"agent logos missing: " + share.string()});
  }

  void badges() {
    PngStage stage("badges");
    stage.show(
        "Row { spacing: 6; RiskBadge { level: \"low\" } RiskBadge { level: \"medium\" }"
        " RiskBadge { objectName: \"high\"; level: \"high\" } }");
    const auto shot = stage.shoot("levels");
    const QQuickItem* high = stage.find("high");
    for (const QImage& image : {shot.light, shot.dark}) {
      // The same red is expected in both images: the badge does not change with the appearance,
      // and nothing behind it shows through.
      QCOMPARE(stage.pixel(image, high, QPointF(2, high->height() / 2)), QColor(0xD6391C));
      // Where the glyphs fall depends on the font, so the inside of the badge is scanned until one
      // nearly white pixel turns up. The margins keep the scan off the badge's edges.
      bool white = false;
      for (int x = 5; x < high->width() - 5 && !white; ++x) {
        for (int y = 2; y < high->height() - 2 && !white; ++y)
          white = near(stage.pixel(image, high, QPointF(x, y)), Qt::white, 8);
      }
      QVERIFY2(white, "no white text on the high badge");
    }
  }

  void diffs() {
    PngStage stage("diffs");
    // `more` counts lines left out before the box got its list, so they never become rows. `rows`
    // is how many must be drawn, and an empty `toggle` or `note` means that item must be hidden.
    struct Case {
      QString name;
      std::vector<std::string> lines;
      int more;
      bool expanded;
      int rows;
      QString toggle;
      QString note;
    };
    // One line of each sort: mark, removed, added, context, and an empty one, which must still
    // take a row.
    std::vector<std::string> short5 = {"@@", "-x", "+x", " x", ""};
    // The first two cases sit on either side of the limit: 10 lines need no toggle, while 11 show
    // 10 rows and offer the rest. The toggle counts only the lines given, so 30 plus 40 reads
    // "Show all 30 lines". The note on the other 40 waits until the box is expanded, but with 5
    // plus 3 nothing is collapsed and it shows at once.
    const Case cases[] = {
        {"10-lines", sampleLines(10), 0, false, 10, "", ""},
        {"11-lines", sampleLines(11), 0, false, 10, "Show all 11 lines", ""},
        {"30-plus-40-collapsed", sampleLines(30), 40, false, 10, "Show all 30 lines", ""},
        {"30-plus-40-expanded", sampleLines(30), 40, true, 30, "Show less", "40 more lines not shown"},
        {"5-plus-3", short5, 3, false, 5, "", "3 more lines not shown"},
    };
    for (const auto& c : cases) {
      stage.show(QString("DiffBox { width: 312; file: \"Sources/VelmoDassik/Importer/BatchImport/RecordLimits.swift\";"
                         " lines: %1; moreLines: %2; expanded: %3 }")
                     .arg(linesOf(c.lines))
                     .arg(c.more)
                     .arg(c.expanded ? "true" : "false"));
      const auto shot = stage.shoot(c.name);
      // Rows are counted as items in the scene, so a collapsed box must not create the rows it
      // holds back.
      QCOMPARE(stage.findAll("diffRow").size(), c.rows);
      const QQuickItem* toggle = stage.find("diffToggle");
      QCOMPARE(toggle->isVisible(), !c.toggle.isEmpty());
      if (!c.toggle.isEmpty()) QCOMPARE(toggle->property("text").toString(), c.toggle);
      const QQuickItem* note = stage.find("diffNote");
      QCOMPARE(note->isVisible(), !c.note.isEmpty());
      if (!c.note.isEmpty()) QCOMPARE(note->property("text").toString(), c.note);
      if (c.name != "5-plus-3") continue;

      const auto rows = stage.findAll("diffRow");
      const auto markers = stage.findAll("diffMarker");
      // Markers are taken by index in the order of `short5`: 1 is "-x", 0 is the hunk mark and 4
      // is the empty line. A removed line shows a true minus sign in place of the hyphen, and the
      // empty line shows a blank marker.
      QCOMPARE(markers[1]->property("text").toString(), QString::fromUtf8("\u2212"));
      QCOMPARE(markers[0]->property("text").toString(), QString::fromUtf8("\u22EF"));
      QCOMPARE(markers[4]->property("text").toString(), QString(" "));
      // The box's frame is reached by going up two parents from the file name, so this depends on
      // how deep that label is nested in `DiffBox`.
      const QQuickItem* box = stage.find("diffFile")->parentItem()->parentItem();
      for (const auto& [image, dark] : {std::pair{shot.light, false}, std::pair{shot.dark, true}}) {
        stage.appearance().set({dark, false, true, false});
        auto* theme = stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
        const QColor window = theme->property("window").value<QColor>();
        // The layers are mixed from the back: the primary colour at 0.06 over the window makes the
        // box, and a removed row lays red at 0.14 over that. With a black primary on a white
        // window, for example, the box would be about 240 in each channel.
        const QColor boxFill = over(faded(theme->property("primary").value<QColor>(), 0.06), window);
        const QColor red = theme->property("red").value<QColor>();
        // Rows are probed two units from their right end, where the short sample text does not
        // reach.
        const QColor removed = stage.pixel(image, rows[1], QPointF(rows[1]->width() - 2, rows[1]->height() / 2));
        QVERIFY2(near(removed, over(faded(red, 0.14), boxFill)), qPrintable(removed.name()));
        // A context row has no tint, so the box's own fill must show through unchanged.
        const QColor context = stage.pixel(image, rows[3], QPointF(rows[3]->width() - 2, rows[3]->height() / 2));
        QVERIFY2(near(context, boxFill), qPrintable(context.name()));
        QVERIFY(near(stage.pixel(image, box, QPointF(box->width() - 3, 3)), boxFill));
      }
    }
  }

  void hiddenCharactersChip() {
    PngStage stage("hidden-characters");
    stage.show("HiddenCharactersChip { objectName: \"chip\"; width: 312 }");
    const auto shot = stage.shoot("chip");
    const QQuickItem* chip = stage.find("chip");
    // The fill is compared exactly, with no window colour mixed in, as the chip is solid.
    QCOMPARE(stage.pixel(shot.light, chip, QPointF(chip->width() - 4, chip->height() / 2)), QColor(0x1E1A17));
  }

  void optionRows() {
    PngStage stage("option-rows");
    // `fill` is the strength of the primary colour laid over the window, and `accentOutline` says
    // whether the edge turns orange. The disabled case keeps the plain 0.05 here, because its
    // dimming is applied later to the row as a whole.
    struct Case {
      QString name;
      QString note;
      bool hovered, pressed, enabled;
      double fill;
      bool accentOutline;
    };
    const Case cases[] = {
        {"plain", "", false, false, true, 0.05, false},
        {"with-note", "Keeps the old records as they are", false, false, true, 0.05, false},
        {"hovered", "", true, false, true, 0.09, true},
        {"pressed", "", true, true, true, 0.14, true},
        {"disabled", "Keeps the old records as they are", false, false, false, 0.05, false},
    };
    for (const auto& c : cases) {
      // The pressed look is set through `down`, not by a real press, so it holds still while the
      // shot is taken. Hovering is done with the pointer.
      stage.show(QString("OptionRowButton { objectName: \"row\"; width: 312; number: 2;"
                         " option: \"Import the records in batches of a thousand\"; note: %1; down: %2; enabled: %3 }")
                     .arg(quoted(c.note), c.pressed ? "true" : "false", c.enabled ? "true" : "false"));
      QQuickItem* row = stage.find("row");
      if (c.hovered) stage.hover(row);
      // This is checked for rows that were not hovered too, so a pointer left over the row by the
      // case before would be caught here and not as a puzzling colour below.
      QVERIFY2(row->property("hovered").toBool() == c.hovered, qPrintable(c.name));
      const auto shot = stage.shoot(c.name);
      const QQuickItem* number = stage.find("optionNumber");
      // The number's box has a least size of 16 each way, so a narrow digit does not shrink it.
      QVERIFY(number->width() >= 16 && number->height() >= 16);
      QCOMPARE(stage.find("optionNote")->isVisible(), !c.note.isEmpty());

      auto* theme = stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
      // Only the light image is probed, so the theme is put in its light appearance before its
      // colours are read.
      stage.appearance().set({false, false, true, false});
      const QColor window = theme->property("window").value<QColor>();
      const QColor primary = theme->property("primary").value<QColor>();
      const double whole = c.enabled ? 1 : 0.5;
      // The row is mixed with the window first and then faded as a whole. For the disabled case
      // 0.05 at half strength leaves 0.025 of the primary colour; for an enabled row the outer
      // step changes nothing.
      const QColor fill = over(faded(over(faded(primary, c.fill), window), whole), window);
      // Three units above the bottom edge is below the text and clear of the outline.
      const QColor seen = stage.pixel(shot.light, row, QPointF(row->width() / 2, row->height() - 3));
      QVERIFY2(near(seen, fill), qPrintable(c.name + " " + seen.name() + " != " + fill.name()));
      // Half a unit from the edge falls within the outline, which is laid over the row's fill. The
      // wider tolerance of 3 allows for blending at the edge.
      const QColor edge = stage.pixel(shot.light, row, QPointF(row->width() / 2, row->height() - 0.5));
      const QColor outline =
          c.accentOutline ? over(faded(QColor(0xFF7A1A), 0.6), fill) : over(faded(primary, 0.1 * whole), fill);
      // The plain outline fades with the row, from 0.1 to 0.05 when disabled, while the orange one
      // is expected at 0.6 for both hover and press.
      QVERIFY2(near(edge, outline, 3), qPrintable(c.name + " outline " + edge.name() + " != " + outline.name()));
    }
  }

  void statusLines() {
    PngStage stage("status-lines");
    stage.show(
        "Column { spacing: 6\n"
        " StatusLine { objectName: \"healthy\"; text: \"Hub running\"; healthy: true }\n"
        " StatusLine { objectName: \"critical\"; text: \"Hub stopped\"; critical: true }\n"
        " StatusLine { objectName: \"neutral\"; text: \"0 devices paired\"; neutral: true }\n"
        " StatusLine { objectName: \"both\"; text: \"Synced, starting\"; healthy: true; neutral: true }\n"
        " StatusLine { objectName: \"healthyCritical\"; text: \"Healthy and critical\"; healthy: true; critical: true "
        "}\n"
        " StatusLine { objectName: \"warning\"; text: \"Connecting to the hub\" } }");
    const auto shot = stage.shoot("all");
    // The dot is found beneath the named line, since the lines share the child's name. The colour
    // is read from the shot already taken.
    const auto dotColour = [&](const char* line) {
      const QQuickItem* dot = stage.find(line)->findChild<QQuickItem*>("statusDot");
      return stage.pixel(shot.light, dot, QPointF(3.5, 3.5));
    };
    QCOMPARE(dotColour("healthy"), QColor(0x28CD41));
    QCOMPARE(dotColour("critical"), QColor(0xFF3B30));
    // When both are set, healthy wins over critical.
    QCOMPARE(dotColour("healthyCritical"), QColor(0x28CD41));
    // A line with no flag at all is the warning: orange is the default, not a property to set.
    QCOMPARE(dotColour("warning"), QColor(0xFF9500));
    // Neutral wins over healthy. The two dots are compared with each other, so the test does not
    // fix the neutral colour itself.
    QCOMPARE(dotColour("both"), dotColour("neutral"));
  }

  void sectionTitles() {
    PngStage stage("section-titles");
    stage.show(
        "Column { spacing: 6\n SectionTitle { objectName: \"zero\"; text: \"Pending\"; count: 0 }\n"
        " SectionTitle { objectName: \"three\"; text: \"Pending\"; count: 3 }\n"
        " SectionTitle { objectName: \"none\"; text: \"Recent\" } }");
    stage.shoot("counts");
    // A count of 0 still gets its pill; only a title with no count given hides it. Treating zero
    // as unset would break this.
    QVERIFY(stage.find("zero")->findChild<QQuickItem*>("countPill")->isVisible());
    QVERIFY(stage.find("three")->findChild<QQuickItem*>("countPill")->isVisible());
    QVERIFY(!stage.find("none")->findChild<QQuickItem*>("countPill")->isVisible());
  }

  // Every symbol of the table, at the sizes the views use and large.
  void symbols() {
    PngStage stage("symbols");
    QString column = "Column { spacing: 6\n";
    for (const int side : {11, 14, 36}) {
      column += "Row { spacing: 8\n";
      for (const char* name :
           {"checkmark.shield.fill", "exclamationmark.circle.fill", "exclamationmark.octagon.fill",
            "exclamationmark.triangle.fill", "eye.trianglebadge.exclamationmark", "folder", "info.circle",
            "desktopcomputer", "checkmark", "checkmark.circle.fill", "checklist", "chevron.right", "lock.shield",
            "bell.badge", "platter.filled.top.iphone", "faceid", "menubar.arrow.up.rectangle"}) {
        // The object name is repeated at each of the three sizes, so `findAll` returns every size
        // of a symbol where `find` would give just one.
        column += QString("Symbol { objectName: \"%1\"; name: \"%1\"; width: %2; height: %2; color: Theme.primary }\n")
                      .arg(name)
                      .arg(side);
      }
      column += "}\n";
    }
    stage.show(column + "}");
    const auto shot = stage.shoot("all");
    // Each draws something: its middle row holds ink.
    QList<QQuickItem*> checked =
        stage.findAll("folder") + stage.findAll("info.circle") + stage.findAll("exclamationmark.octagon.fill");
    // With the three symbols above, eight names at three sizes make 24 items to check. The
    // remaining symbols are drawn for the picture only.
    for (const char* name :
         {"lock.shield", "bell.badge", "platter.filled.top.iphone", "faceid", "menubar.arrow.up.rectangle"}) {
      checked += stage.findAll(name);
    }
    for (const QQuickItem* symbol : checked) {
      bool inked = false;
      for (int x = 0; x < symbol->width() && !inked; ++x) {
        // Ink is a pixel that differs clearly from the light background of 0xEFEFEF. The wide
        // tolerance of 40 keeps a faint smudge from counting, and the scan stops at the first hit.
        inked = !near(stage.pixel(shot.light, symbol, QPointF(x, symbol->height() / 2)), QColor(0xEFEFEF), 40);
      }
      QVERIFY(inked);
    }
  }

  // The drawn images reach the views through the one provider: the brand mark and a pairing code.
  void images() {
    PngStage stage("images");
    // The pairing text holds characters such as `?`, `&` and `/`, which would be read as parts of
    // the image address if they were not encoded. Smoothing is off so the code's squares stay pure
    // black and white for the exact comparisons below.
    stage.show(
        "Row { spacing: 12\n BrandMark { objectName: \"brand\"; size: 40 }\n"
        " Image { objectName: \"qr\"; width: 120; height: 120; sourceSize: Qt.size(120, 120); smooth: false;"
        " source: \"image://velmo/qr/\" + encodeURIComponent(\"velmo://pair?k=abc&h=192.168.1.2\") } }");
    const auto shot = stage.shoot("brand-and-qr");
    const QQuickItem* brand = stage.find("brand");
    const QQuickItem* qr = stage.find("qr");
    // Loading is checked before any colour, so an image the provider failed to deliver is reported
    // as that and not as a wrong pixel.
    QCOMPARE(brand->property("status").toInt(), 1);  // Image.Ready
    QCOMPARE(qr->property("status").toInt(), 1);
    // The mark is an orange tile; the code's corner is white quiet zone, then a black finder.
    const QColor centre = stage.pixel(shot.light, brand, QPointF(6, 20));
    // The limits are loose, asking for an orange and not one exact shade: 0xFF7A1A, with red 255
    // and blue 26, would pass.
    QVERIFY2(centre.red() > 200 && centre.blue() < 120, qPrintable(centre.name()));
    QCOMPARE(stage.pixel(shot.light, qr, QPointF(1, 1)), QColor(Qt::white));
    bool black = false;
    // The width of the quiet zone depends on how many squares the code has, so the probe walks
    // down the diagonal from (2, 2) until it meets the finder's black, at (29, 29) at the latest.
    for (int at = 2; at < 30 && !black; ++at) black = stage.pixel(shot.light, qr, QPointF(at, at)) == QColor(Qt::black);
    QVERIFY(black);
  }

  void tiles() {
    PngStage stage("tiles");
    for (const MacSurface surface : {MacSurface::material, MacSurface::opaque}) {
      stage.show(
          "Row { spacing: 8\n Item { width: 120; height: 60; Tile { objectName: \"plain\"; anchors.fill: parent } }\n"
          " Item { width: 120; height: 60; Tile { objectName: \"red\"; anchors.fill: parent; tint: \"#FF3B30\" } } }",
          surface);
      const auto shot = stage.shoot(QString::fromUtf8(rawValue(surface).data()));
      // As with the pills, only the opaque surface has a known colour behind it to compare with.
      if (surface != MacSurface::opaque) continue;
      auto* theme = stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
      stage.appearance().set({false, false, true, false});
      const QColor tile = theme->property("tile").value<QColor>();
      const QColor primary = theme->property("primary").value<QColor>();
      const QQuickItem* plain = stage.find("plain");
      const QQuickItem* red = stage.find("red");
      QVERIFY(near(stage.pixel(shot.light, plain, QPointF(60, 30)), tile));
      // The edge is the primary colour at 0.45 over the tile's own fill, read half a unit from the
      // top.
      QVERIFY(near(stage.pixel(shot.light, plain, QPointF(60, 0.5)), over(faded(primary, 0.45), tile), 3));
      QVERIFY(near(stage.pixel(shot.light, red, QPointF(60, 30)), over(faded(QColor(0xFF3B30), 0.16), tile)));
      // The tinted edge lies over the tinted fill, not over the bare tile. With a white tile, for
      // example, green falls from 255 to about 224 in the fill at 0.16, and then to about 92 at
      // the edge at 0.8.
      QVERIFY(near(stage.pixel(shot.light, red, QPointF(60, 0.5)),
                   over(faded(QColor(0xFF3B30), 0.8), over(faded(QColor(0xFF3B30), 0.16), tile)), 3));
    }
  }
};

}  // namespace velmo

// The class has `Q_OBJECT` in a source file, so the generated `.moc` must be included after it;
// without that its meta-object, through which QtTest finds the slots, would be undefined at link
// time.
VELMO_PNG_MAIN(velmo::KitPngTests)
#include "KitPngTests.moc"
