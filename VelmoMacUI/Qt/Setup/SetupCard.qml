import QtQuick
import Velmo.UI

// The card that gets the system running, by the setup phase: set up and start, wait for the
// desktop's approval, or remove an older developer install first. Its button sits at the
// trailing edge and is disabled while the model is busy.
Item {
    id: card

    property SetupFace setup

    readonly property var content: SetupViews.card(setup ? setup.phase : SetupFace.Phase.needsSetup)

    implicitWidth: 344
    implicitHeight: column.implicitHeight + 24

    Tile {
        anchors.fill: parent
        radius: 14
    }

    Column {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8

        Row {
            objectName: "setupHeading"
            width: parent.width
            spacing: 5

            Symbol {
                visible: card.content.symbol !== ""
                name: card.content.symbol
                color: Theme.orange
                width: 13
                height: 13
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "setupHeadingText"
                width: parent.width - (card.content.symbol !== "" ? 18 : 0)
                text: card.content.heading
                textFormat: Text.PlainText
                font: Theme.font(13, 600)
                color: card.content.warns ? Theme.orange : Theme.primary
                wrapMode: Text.Wrap
            }
        }

        Text {
            objectName: "setupExplanation"
            width: parent.width
            text: card.content.explanation
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondary
            wrapMode: Text.Wrap
        }

        Item {
            visible: card.content.button !== ""
            width: parent.width
            implicitHeight: button.implicitHeight

            PillButton {
                id: button
                objectName: "setupButton"
                anchors.right: parent.right
                kind: card.content.kind
                text: card.content.button
                enabled: card.setup !== null && !card.setup.busy
                onClicked: {
                    if (card.content.starts)
                        card.setup.startSetup()
                    else
                        card.setup.ask(card.content.action)
                }
            }
        }
    }
}
