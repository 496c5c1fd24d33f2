import QtQuick
import Velmo.UI

// A state on one line: a dot of the state's colour, then the text in the secondary colour.
// A long text wraps within the width given; the dot stays at the leading edge, centred on it.
Item {
    id: status

    property string text
    property color colour: Theme.secondary

    implicitWidth: label.x + label.implicitWidth
    implicitHeight: Math.max(dot.height, label.implicitHeight)

    Rectangle {
        id: dot
        objectName: "statusDot"
        width: 8
        height: 8
        radius: 4
        color: status.colour
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }
    Text {
        id: label
        objectName: "statusText"
        x: dot.width + 6
        width: status.width - x
        anchors.verticalCenter: parent.verticalCenter
        text: status.text
        textFormat: Text.PlainText
        color: Theme.secondary
        font: Theme.body
        wrapMode: Text.Wrap
    }
}
