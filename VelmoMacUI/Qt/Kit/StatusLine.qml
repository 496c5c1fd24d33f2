import QtQuick
import Velmo.UI

// A coloured dot and one line of status text. The dot: neutral grey, else green when healthy,
// else red when critical, else orange.
Row {
    id: line

    property string text
    property bool healthy: false
    property bool neutral: false
    property bool critical: false

    readonly property int dot: Card.statusDot(healthy, neutral, critical)

    spacing: 6

    Rectangle {
        objectName: "statusDot"
        width: 7
        height: 7
        radius: 3.5
        anchors.verticalCenter: parent.verticalCenter
        color: line.dot === Card.Dot.neutral ? Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.6)
             : line.dot === Card.Dot.healthy ? Theme.green
             : line.dot === Card.Dot.critical ? Theme.red
             : Theme.orange
    }
    Text {
        text: line.text
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondary
        maximumLineCount: 1
        anchors.verticalCenter: parent.verticalCenter
    }
}
