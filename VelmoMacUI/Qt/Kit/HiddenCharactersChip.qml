import QtQuick
import Velmo.UI

// The warning that the request's command held hidden or look-alike characters, shown as codes
// on the card. It fills the width it is offered.
Rectangle {
    id: chip

    readonly property var look: Card.hiddenCharacters()

    implicitWidth: row.implicitWidth + 14
    implicitHeight: row.implicitHeight + 8
    radius: 6
    color: look.fill

    Row {
        id: row
        x: 7
        y: 4
        spacing: 5

        Symbol {
            name: chip.look.symbol
            color: chip.look.ink
            width: 13
            height: 13
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.look.text
            textFormat: Text.PlainText
            color: chip.look.ink
            font: Theme.font(11, 600)
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: look.text
}
