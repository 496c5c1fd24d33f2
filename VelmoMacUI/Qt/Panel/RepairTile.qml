import QtQuick
import Velmo.UI

// One repair: a red octagon for what keeps everything from the phone, else an orange triangle,
// the sentence, and the button at the trailing edge. Without a setup model the buttons that need
// one are disabled; with one, every button while it is busy. A click hands the repair over and
// returns at once. For accessibility the tile is one element holding its children.
Item {
    id: tile

    property var repair: ({})
    property SetupFace setup: null

    readonly property bool critical: repair.critical === true
    readonly property color tint: critical ? Theme.red : Theme.orange

    implicitWidth: 344
    implicitHeight: column.implicitHeight + 24

    Accessible.role: Accessible.Grouping
    Accessible.name: repair.text || ""

    Tile {
        objectName: "repairTileBackground"
        anchors.fill: parent
        radius: 14
        tint: tile.tint
    }

    FontMetrics {
        id: metrics
        font: Theme.callout
    }

    Column {
        id: column
        x: 12
        y: 12
        width: tile.width - 24
        spacing: 8

        Item {
            width: parent.width
            implicitHeight: sentence.implicitHeight

            Symbol {
                objectName: "repairSymbol"
                name: tile.critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill"
                color: tile.tint
                width: 13
                height: 13
                // On the first line of the sentence.
                y: Math.max(0, (metrics.height - height) / 2)
                Accessible.ignored: true
            }
            Text {
                id: sentence
                objectName: "repairText"
                x: 21
                width: parent.width - 21
                text: tile.repair.text || ""
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.primary
                wrapMode: Text.Wrap
            }
        }

        Item {
            visible: (tile.repair.button || "") !== ""
            width: parent.width
            implicitHeight: button.implicitHeight

            PillButton {
                id: button
                objectName: "repairButton"
                anchors.right: parent.right
                kind: Theme.Pill.primary
                text: tile.repair.button || ""
                enabled: tile.setup !== null ? !tile.setup.busy : tile.repair.needsSetup !== true
                onClicked: PanelViews.repair(tile.repair, tile.setup)
            }
        }
    }
}
