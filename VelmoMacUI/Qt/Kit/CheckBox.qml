import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// A check box, its title (if any) after it: a rounded square, filled with the accent and ticked
// when on. It shows what its owner says: a click only signals, and the owner changes `checked`.
T.AbstractButton {
    id: box

    checkable: false
    font: Theme.body
    spacing: 6
    padding: 0
    // The title leaves room for the box before it.
    implicitWidth: text !== "" ? implicitContentWidth : implicitIndicatorWidth
    implicitHeight: Math.max(implicitIndicatorHeight, text !== "" ? implicitContentHeight : 0)
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        objectName: "checkBoxSquare"
        implicitWidth: 14
        implicitHeight: 14
        y: (box.height - height) / 2
        radius: 3.5
        color: box.checked ? (box.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                           : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, box.down ? 0.14 : 0.04)
        border.width: box.checked ? 0 : 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.35)

        Symbol {
            objectName: "checkBoxTick"
            visible: box.checked
            anchors.centerIn: parent
            width: 10
            height: 10
            name: "checkmark"
            color: Theme.onAccent
        }
    }

    contentItem: Text {
        leftPadding: box.text !== "" ? box.indicator.width + box.spacing : 0
        visible: box.text !== ""
        text: box.text
        textFormat: Text.PlainText
        font: box.font
        color: Theme.primary
        verticalAlignment: Text.AlignVCenter
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
}
