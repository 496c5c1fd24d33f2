import QtQuick
import Velmo.UI

// The plain bordered button beside a prominent one (Cancel, Copy): the primary colour at 0.1
// behind its title, 0.18 pressed.
ControlButton {
    id: button

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: Theme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: button.cornerRadius
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, button.down ? 0.18 : 0.1)
        border.width: 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
    }
}
