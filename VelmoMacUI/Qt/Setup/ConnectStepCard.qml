import QtQuick
import Velmo.UI

// One step left to take by hand after connecting: the agent, what to do, the command to copy if
// there is one, and Done. A done step is dimmed and its card lighter.
Rectangle {
    id: card

    required property string agent
    required property string name
    required property string text
    required property string copy
    required property bool done

    property SetupFace setup
    property bool copiedHere: false

    signal copyClicked()

    implicitHeight: Math.max(body.implicitHeight, doneBox.implicitHeight) + 20
    radius: 9
    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, done ? 0.04 : 0.09)
    border.width: 1
    border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, done ? 0.1 : 0.3)

    Accessible.role: Accessible.Grouping
    Accessible.name: name

    Column {
        id: body
        objectName: "stepBody"
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: card.width - 20 - 6 - doneBox.implicitWidth
        spacing: 4
        opacity: card.done ? 0.5 : 1

        AgentChip {
            agent: card.agent
            label: card.name
        }
        Text {
            objectName: "stepText"
            width: parent.width
            text: card.text
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.primary
            wrapMode: Text.Wrap
        }
        Row {
            objectName: "stepCommand"
            visible: card.copy !== ""
            spacing: 6

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(command.implicitWidth, body.width - 6 - copyButton.implicitWidth - 12) + 12
                height: command.implicitHeight + 4
                radius: 5
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.07)

                SelectableText {
                    id: command
                    x: 6
                    y: 2
                    width: parent.width - 12
                    text: card.copy
                    font: Theme.font(12, 400, true)
                    wrapMode: TextEdit.WrapAnywhere
                }
            }
            BorderedButton {
                id: copyButton
                objectName: "copyButton"
                anchors.verticalCenter: parent.verticalCenter
                size: "small"
                text: card.copiedHere ? Texts.text("settings.copied") : Texts.text("connect.copy")
                onClicked: card.copyClicked()
                Accessible.name: SetupViews.copyCommand(card.copy)
            }
        }
    }

    CheckBox {
        id: doneBox
        objectName: "stepDone"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: Texts.text("connect.stepDone")
        checked: card.done
        onClicked: card.setup.toggleStepDone(card.agent)
    }
}
