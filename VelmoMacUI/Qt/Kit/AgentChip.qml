import QtQuick
import Velmo.UI

// The capsule that names a coding agent: its logo and name on the neutral tone, or, without a
// logo, its name on the agent's own tone. It keeps its ideal size.
Rectangle {
    id: chip

    property string agent
    property string label: ""

    readonly property var look: Theme.chip(agent, label, Theme.dark)
    readonly property bool hasLogo: look.logo !== ""

    implicitWidth: row.implicitWidth + (hasLogo ? 1 + 7 : 7 + 7)
    implicitHeight: row.implicitHeight + (hasLogo ? 1 : 2)
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: look.fill

    // Drawn over the fill, not beside it.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.width: chip.look.border.a > 0 ? 1 : 0
        border.color: chip.look.border
    }

    Row {
        id: row
        x: chip.hasLogo ? 1 : 7
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Image {
            objectName: "chipLogo"
            visible: chip.hasLogo
            source: chip.look.logo
            width: 14
            height: 14
            sourceSize: Qt.size(56, 56)
            smooth: true
            mipmap: true
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Text {
            objectName: "chipText"
            text: chip.look.text
            textFormat: Text.PlainText
            color: chip.look.ink
            font: Theme.font(10, 700)
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: look.accessibleName
}
