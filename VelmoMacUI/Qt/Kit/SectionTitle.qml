import QtQuick
import Velmo.UI

// A small upper-case heading with, when a count is given (0 included), the count on an accent
// pill.
Row {
    id: title

    property string text
    property var count: undefined

    readonly property bool counted: count !== undefined && count !== null

    spacing: 6

    Text {
        text: title.text.toLocaleUpperCase()
        textFormat: Text.PlainText
        font: Theme.font(10, 600)
        color: Theme.secondary
        anchors.verticalCenter: parent.verticalCenter
    }
    Rectangle {
        objectName: "countPill"
        visible: title.counted
        width: countText.implicitWidth + 12
        height: countText.implicitHeight + 2
        radius: height / 2
        color: Theme.accent
        anchors.verticalCenter: parent.verticalCenter

        Text {
            id: countText
            anchors.centerIn: parent
            text: title.counted ? Card.count(title.count) : ""
            textFormat: Text.PlainText
            font: Theme.font(10, 700)
            color: Theme.onAccent
        }
    }
}
