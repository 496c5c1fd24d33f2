import QtQuick
import Velmo.UI

// The bordered prominent button of the setup views: filled with its tint, its title in the ink
// drawn on the accent when the tint is the accent, else white.
ControlButton {
    id: button

    property color tint: Theme.accent

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: Qt.colorEqual(button.tint, Theme.accent) ? Theme.onAccent : "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "prominentFill"
        radius: button.cornerRadius
        color: button.down ? Qt.darker(button.tint, 1.15) : button.tint
    }
}
