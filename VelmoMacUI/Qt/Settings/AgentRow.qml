import QtQuick
import Velmo.UI

// One agent in Settings > Agents: logo, name, status and file on the main line with the setup
// buttons at its end, and under it the agent's switch or its reconnect note, lined up with the
// name. Every button and switch only calls the setup model and is disabled while it is busy.
Column {
    id: agentRow

    property alias setup: face.setup
    property alias agent: face.agent
    readonly property AgentRowFace face: face
    // The window's actions: the file manager is shown the agent's file.
    signal reveal(string file)

    AgentRowFace {
        id: face
        onRevealRequested: file => agentRow.reveal(file)
    }

    readonly property var look: Theme.chip(face.agent, "", Theme.dark)

    spacing: 6
    topPadding: 2
    bottomPadding: 2

    Accessible.role: Accessible.Grouping
    Accessible.name: face.accessibleLabel

    Item {
        width: agentRow.width
        height: Math.max(logo.height, nameColumn.implicitHeight, buttons.implicitHeight)

        Item {
            id: logo
            objectName: "agentLogo"
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true

            Image {
                objectName: "agentLogoImage"
                anchors.fill: parent
                visible: agentRow.look.logo !== ""
                source: agentRow.look.logo
                sourceSize: Qt.size(96, 96)
                smooth: true
                mipmap: true
            }
            Rectangle {
                objectName: "agentLetterTile"
                anchors.fill: parent
                visible: agentRow.look.logo === ""
                radius: 6
                color: agentRow.look.fill
                Text {
                    objectName: "agentLetter"
                    anchors.centerIn: parent
                    text: face.letter
                    textFormat: Text.PlainText
                    font: Theme.font(13, 700)
                    color: agentRow.look.ink
                }
            }
        }

        Column {
            id: nameColumn
            x: logo.width + 10
            width: Math.max(0, buttons.x - 8 - x)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            Text {
                objectName: "agentName"
                text: face.name
                textFormat: Text.PlainText
                font: Theme.body
                color: Theme.primary
                elide: Text.ElideRight
                width: parent.width
            }
            Row {
                spacing: 5
                width: parent.width

                Rectangle {
                    id: statusDot
                    objectName: "agentStatusDot"
                    width: 7
                    height: 7
                    radius: 3.5
                    anchors.verticalCenter: parent.verticalCenter
                    color: face.dot === AgentRowFace.Dot.green ? Theme.green
                         : face.dot === AgentRowFace.Dot.orange ? Theme.orange
                         : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.5 * Theme.secondary.a)
                    Accessible.ignored: true
                }
                Text {
                    id: statusText
                    objectName: "agentStatus"
                    text: face.statusText
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: middleDot
                    visible: face.showsFile
                    text: "\u00b7"
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                // Truncated in the middle; the whole path stays selectable for copying.
                Item {
                    id: pathBox
                    // What the line leaves for the path.
                    readonly property real available: Math.max(0, parent.width - statusDot.width - statusText.width
                                                               - middleDot.width - revealButton.width - 4 * parent.spacing)
                    visible: face.showsFile
                    width: pathText.implicitWidth
                    height: pathText.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    clip: true

                    TextMetrics {
                        id: pathMetrics
                        font: pathText.font
                        text: face.displayPath
                    }
                    TextMetrics {
                        id: elided
                        font: pathText.font
                        text: face.displayPath
                        elide: Text.ElideMiddle
                        elideWidth: Math.max(0, pathBox.available - 2)
                    }
                    SelectableText {
                        id: pathText
                        objectName: "agentPath"
                        text: pathMetrics.advanceWidth + 2 <= pathBox.available ? face.displayPath : elided.elidedText
                        font: Theme.font(Theme.caption.pixelSize, 400, true)
                        color: Theme.secondary
                        wrapMode: TextEdit.NoWrap
                    }
                }
                Item {
                    id: revealButton
                    objectName: "agentReveal"
                    visible: face.showsFile
                    width: 13
                    height: 13
                    anchors.verticalCenter: parent.verticalCenter
                    Symbol {
                        anchors.fill: parent
                        name: "magnifyingglass.circle.fill"
                        color: Theme.secondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: face.reveal()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: Texts.text("settings.showInFinder")
                    Accessible.description: Texts.text("settings.showInFinder")
                }
            }
        }

        Row {
            id: buttons
            objectName: "agentButtons"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            enabled: !face.busy

            ProminentButton {
                objectName: "agentUpdate"
                visible: face.hasUpdate
                text: face.updateTitle
                Accessible.description: Texts.text("agents.needsUpdate")
                onClicked: face.updateAgent()
            }
            BorderedButton {
                objectName: "agentConnect"
                visible: face.hasConnect
                text: Texts.text("settings.connect")
                onClicked: face.connectAgent()
            }
            BorderedButton {
                objectName: "agentDisconnect"
                visible: face.hasDisconnect
                text: Texts.text("settings.disconnect")
                onClicked: face.disconnectAgent()
            }
        }
    }

    SettingsSwitch {
        objectName: "agentSwitch"
        x: 34
        visible: face.switchArea === AgentRowFace.SwitchArea.messages
                 || face.switchArea === AgentRowFace.SwitchArea.readOnlyPass
        text: face.switchTitle
        symbol: face.switchSymbol
        checked: face.switchOn
        enabled: !face.busy
        onFlipped: on => face.setSwitch(on)
    }
    Text {
        objectName: "agentReconnectNote"
        x: 34
        visible: face.switchArea === AgentRowFace.SwitchArea.reconnectNote
        text: face.reconnectNote
        textFormat: Text.PlainText
        font: Theme.callout
        color: Theme.secondary
    }
}
