import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// The bordered prominent button of the setup views: filled with its tint, its title in the ink
// drawn on the accent when the tint is the accent, else white.
T.AbstractButton {
    id: button

    property color tint: Theme.accent

    font: Theme.body
    leftPadding: 10
    rightPadding: 10
    topPadding: 3
    bottomPadding: 3
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    opacity: enabled ? 1 : 0.45

    contentItem: Text {
        text: button.text
        font: button.font
        color: Qt.colorEqual(button.tint, Theme.accent) ? Theme.onAccent : "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 6
        color: button.down ? Qt.darker(button.tint, 1.15) : button.tint
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
}
