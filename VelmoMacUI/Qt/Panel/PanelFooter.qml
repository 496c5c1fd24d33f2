import QtQuick
import Velmo.UI

// The version, the coming update, Settings (only where the app gives it) and Quit.
Item {
    id: footer

    property string versionLine
    // Empty: none coming.
    property string incomingUpdate
    property bool hasSettings: false

    signal settingsClicked()
    signal quitClicked()

    implicitWidth: 360
    implicitHeight: Math.max(lines.implicitHeight, buttons.implicitHeight) + 16 + 12

    Tile {
        x: 8
        y: 4
        width: footer.width - 16
        height: footer.height - 12
        radius: 14
    }

    Column {
        id: lines
        x: 20
        anchors.verticalCenter: buttons.verticalCenter
        width: footer.width - 40 - buttons.width - 8
        spacing: 2

        Text {
            objectName: "versionLine"
            width: parent.width
            text: PanelViews.version(footer.versionLine)
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondary
            elide: Text.ElideRight
        }
        Text {
            objectName: "updateLine"
            visible: footer.incomingUpdate !== ""
            width: parent.width
            text: footer.incomingUpdate !== "" ? PanelViews.updateSoon(footer.incomingUpdate) : ""
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: 12 + (Math.max(lines.implicitHeight, implicitHeight) - implicitHeight) / 2
        spacing: 8

        PillButton {
            objectName: "settingsButton"
            visible: footer.hasSettings
            kind: Theme.Pill.secondary
            text: Texts.text("settings.menuItem")
            Accessible.description: Texts.text("settings.shortcutHelp")
            onClicked: footer.settingsClicked()
        }
        PillButton {
            objectName: "quitButton"
            kind: Theme.Pill.secondary
            text: Texts.text("footer.quit")
            onClicked: footer.quitClicked()
        }
    }
}
