import QtQuick
import Velmo.UI

// A plan on screen: its title, its lines and Cancel and its confirm button, in a tile of its own
// (chrome "panel") or as the body of a sheet ("sheet"). In the sheet the lines scroll past 340
// points and the confirm button is disabled while `busy`; in the panel both stay enabled.
Item {
    id: card

    property string title
    property var lines: []
    property string confirm
    property bool destructive: false
    property string chrome: "panel"
    property bool busy: false

    signal cancelled()
    signal confirmed()

    readonly property bool panel: chrome === "panel"
    readonly property real margin: panel ? 12 : 0

    implicitWidth: panel ? 344 : 460
    implicitHeight: column.implicitHeight + 2 * margin

    Tile {
        visible: card.panel
        anchors.fill: parent
        radius: 14
    }

    Column {
        id: column
        x: card.margin
        y: card.margin
        width: card.width - 2 * card.margin
        spacing: card.panel ? 10 : 14

        Text {
            objectName: "planTitle"
            width: parent.width
            text: card.title
            textFormat: Text.PlainText
            font: card.panel ? Theme.headline : Theme.font(15, 600)
            color: Theme.primary
            wrapMode: Text.Wrap
        }

        BulletList {
            objectName: "panelLines"
            visible: card.panel && card.lines.length > 0
            width: parent.width
            lines: card.panel ? card.lines : []
            monospaced: "plan"
        }

        CappedScroll {
            objectName: "planScroll"
            visible: !card.panel && card.lines.length > 0
            width: parent.width
            cap: 340
            trailingMargin: 6

            BulletList {
                objectName: "sheetLines"
                width: parent.width
                lines: card.panel ? [] : card.lines
                monospaced: "plan"
            }
        }

        Item {
            width: parent.width
            implicitHeight: buttons.implicitHeight + buttons.y

            Row {
                id: buttons
                y: card.panel ? 0 : 4
                anchors.right: parent.right
                spacing: 8

                PillButton {
                    objectName: "pillCancel"
                    visible: card.panel
                    kind: Theme.Pill.secondary
                    text: Texts.text("common.cancel")
                    onClicked: card.cancelled()
                }
                PillButton {
                    objectName: "pillConfirm"
                    visible: card.panel
                    kind: card.destructive ? Theme.Pill.destructive : Theme.Pill.primary
                    text: card.confirm
                    onClicked: card.confirmed()
                }
                BorderedButton {
                    objectName: "sheetCancel"
                    visible: !card.panel
                    size: "large"
                    text: Texts.text("common.cancel")
                    onClicked: card.cancelled()
                }
                ProminentButton {
                    objectName: "sheetConfirm"
                    visible: !card.panel
                    size: "large"
                    tint: card.destructive ? Theme.red : Theme.accent
                    text: card.confirm
                    enabled: !card.busy
                    onClicked: card.confirmed()
                }
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: card.visible && !card.panel
        onActivated: card.cancelled()
    }
}
