import QtQuick
import Velmo.UI

// One numbered answer option: the option text, an optional note under it, and the number in a
// small frame at the trailing edge, on the option text's first baseline.
Item {
    id: row

    property int number: 1
    property string option
    property string note: ""

    readonly property real numberWidth: Math.max(16, numberText.implicitWidth + 6)

    implicitWidth: 312
    implicitHeight: Math.max(texts.implicitHeight, frame.y - 6 + frame.height) + 12

    Column {
        id: texts
        x: 9
        y: 6
        width: row.width - 18 - 8 - 4 - 8 - row.numberWidth
        spacing: 2

        Text {
            id: optionText
            objectName: "optionText"
            width: parent.width
            text: row.option
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.primary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "optionNote"
            visible: row.note !== ""
            width: parent.width
            text: row.note
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        id: frame
        objectName: "optionNumber"
        x: row.width - 9 - width
        y: Math.max(6, texts.y + optionText.baselineOffset - (numberText.y + numberText.baselineOffset))
        width: row.numberWidth
        height: Math.max(16, numberText.implicitHeight)
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.4)
        Accessible.ignored: true

        Text {
            id: numberText
            anchors.centerIn: parent
            text: String(row.number)
            textFormat: Text.PlainText
            font: Theme.font(10, 600)
            color: Theme.secondary
        }
    }
}
