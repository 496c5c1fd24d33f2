import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// A switch with a symbol and a title before it. It shows what its owner says: a click only
// signals `flipped` with the value asked for, and the owner changes `checked` once stored.
T.AbstractButton {
    id: control

    property string symbol
    signal flipped(bool on)

    checkable: false
    font: Theme.body
    padding: 0
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    opacity: enabled ? 1 : 0.45
    onClicked: flipped(!checked)

    contentItem: Item {}
    Row {
        id: row
        spacing: 6

        Symbol {
            width: 14
            height: 14
            name: control.symbol
            color: Theme.primary
            anchors.verticalCenter: parent.verticalCenter
            visible: control.symbol !== ""
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        Rectangle {
            objectName: "switchTrack"
            width: 26
            height: 15
            radius: height / 2
            anchors.verticalCenter: parent.verticalCenter
            color: control.checked ? Theme.accent : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.18)

            Rectangle {
                objectName: "switchKnob"
                width: 13
                height: 13
                radius: 6.5
                y: 1
                x: control.checked ? parent.width - width - 1 : 1
                color: "white"
                border.width: 0.5
                border.color: Qt.rgba(0, 0, 0, 0.15)
            }
        }
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
}
