import QtQuick
import Velmo.UI

// Who and where: the brand mark, the app's name, this computer, the hub, the paired devices
// (with Pair… while there is none) and the cloud bridge.
Item {
    id: header

    // A ModelFace.Hub.
    property int hub: ModelFace.Hub.connecting
    property string macName
    property int pairings: 0
    property string bridgeText
    property bool bridgeHealthy: false
    property bool bridgeNeutral: false

    signal pairClicked()

    implicitWidth: 360
    implicitHeight: row.implicitHeight + 24 + 12

    Tile {
        x: 8
        y: 8
        width: header.width - 16
        height: header.height - 12
        radius: 14
    }

    Row {
        id: row
        x: 20
        y: 20
        width: header.width - 40
        spacing: 12

        BrandMark {
            size: 40
        }

        Column {
            width: parent.width - 52
            spacing: 4

            Text {
                objectName: "appName"
                text: Texts.appName
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.primary
            }
            Item {
                objectName: "thisMac"
                width: parent.width
                implicitHeight: macName.implicitHeight
                Accessible.role: Accessible.StaticText
                Accessible.name: PanelViews.thisMac(header.macName)

                Symbol {
                    name: "desktopcomputer"
                    color: Theme.secondary
                    width: 13
                    height: 13
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                Text {
                    id: macName
                    x: 18
                    width: parent.width - 18
                    text: header.macName
                    textFormat: Text.PlainText
                    font: Theme.subheadline
                    color: Theme.secondary
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
            StatusLine {
                objectName: "hubLine"
                text: PanelViews.hubLine(header.hub)
                healthy: header.hub === ModelFace.Hub.online
                critical: header.hub === ModelFace.Hub.offline
            }
            Row {
                spacing: 6

                StatusLine {
                    objectName: "devicesLine"
                    anchors.verticalCenter: parent.verticalCenter
                    text: PanelViews.pairedPhones(header.pairings)
                    healthy: header.pairings > 0
                    neutral: true
                }
                PillButton {
                    objectName: "pairButton"
                    visible: header.pairings === 0
                    anchors.verticalCenter: parent.verticalCenter
                    kind: Theme.Pill.secondary
                    // The small control size.
                    font: Theme.font(11)
                    topPadding: 2
                    bottomPadding: 2
                    leftPadding: 8
                    rightPadding: 8
                    text: Texts.text("pairing.pairShort")
                    onClicked: header.pairClicked()
                }
            }
            StatusLine {
                objectName: "bridgeLine"
                text: header.bridgeText
                healthy: header.bridgeHealthy
                neutral: header.bridgeNeutral
            }
        }
    }
}
