import QtQuick
import Velmo.UI

// The compact badge that names a shell command's risk level, in the level's fixed colours.
Rectangle {
    id: badge

    property string level: "low"

    readonly property var look: Card.risk(level)

    implicitWidth: row.implicitWidth + 10
    implicitHeight: row.implicitHeight + 3
    width: implicitWidth
    height: implicitHeight
    radius: 4
    color: look.fill

    Row {
        id: row
        x: 5
        y: 1.5
        spacing: 3

        Symbol {
            name: badge.look.symbol
            color: badge.look.ink
            width: 10
            height: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: badge.look.text
            textFormat: Text.PlainText
            color: badge.look.ink
            font: Theme.font(10.5, 700)
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: look.text
}
