import QtQuick
import QtQuick.Window
import Velmo.UI

// Where no tray host runs: the glyph and the count of waiting requests, 3 points apart, in a
// small window of its own at the top right; a click opens the panel, or closes it. It never
// takes the focus: a press that did would hide the panel before the click could toggle it.
Window {
    id: label

    property string frame: "idle"
    property string count: ""
    property string accessibleName: "Velmo Dassik"
    signal clicked()

    title: "Velmo Dassik"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowDoesNotAcceptFocus
    color: Theme.window
    width: row.implicitWidth + 8
    height: 26

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 3
        Accessible.role: Accessible.Button
        Accessible.name: label.accessibleName

        Image {
            source: "image://velmo/tray/" + label.frame + "/" + (Theme.dark ? "dark" : "light")
            sourceSize: Qt.size(22, 22)
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: label.count !== ""
            text: label.count
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: label.clicked()
    }
}
