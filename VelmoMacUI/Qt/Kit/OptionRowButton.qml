import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// An option row as the button that sends that option: the fill shows the primary colour at
// 0.14 pressed, 0.09 under the pointer, else 0.05; the outline is the accent at 0.6 under the
// pointer, else the primary colour at 0.1; disabled, the whole row at half opacity. The whole
// rectangle takes clicks and hover.
T.AbstractButton {
    id: button

    property int number: 1
    property string option
    property string note: ""

    hoverEnabled: true
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    opacity: enabled ? 1 : 0.5

    contentItem: OptionRow {
        number: button.number
        option: button.option
        note: button.note
    }

    background: Item {
        Rectangle {
            objectName: "optionFill"
            anchors.fill: parent
            radius: 8
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b,
                           button.down ? 0.14 : button.hovered ? 0.09 : 0.05)
        }
        // Drawn over the fill, not beside it.
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: button.hovered ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.6)
                                         : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: option
}
