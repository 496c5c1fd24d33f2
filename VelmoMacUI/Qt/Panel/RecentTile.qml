import QtQuick
import Velmo.UI

// The latest handled requests: "Claude Code · Stop" and how long ago, one line each.
Item {
    id: tile

    // Maps of id, agent, title and createdAt (a date), newest first.
    property var notices: []
    // The time ages count to; none: the current time.
    property var now: undefined

    implicitWidth: 344
    implicitHeight: column.implicitHeight + 18

    Tile {
        anchors.fill: parent
        radius: 14
    }

    Column {
        id: column
        x: 12
        y: 9
        width: tile.width - 24
        spacing: 6

        SectionTitle {
            text: Texts.text("requests.recentSection")
        }
        Repeater {
            model: tile.notices
            delegate: Item {
                required property var modelData
                objectName: "recentRow"
                width: column.width
                implicitHeight: line.implicitHeight

                Symbol {
                    name: "info.circle"
                    color: Theme.secondary
                    width: 11
                    height: 11
                    anchors.verticalCenter: line.verticalCenter
                    Accessible.ignored: true
                }
                Text {
                    id: line
                    objectName: "recentLine"
                    x: 17
                    width: parent.width - x - age.implicitWidth - 6
                    text: PanelViews.noticeLine(modelData.agent, modelData.title)
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.primary
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    id: age
                    objectName: "recentAge"
                    anchors.right: parent.right
                    anchors.baseline: line.baseline
                    text: PanelViews.age(modelData.createdAt, tile.now === undefined ? new Date(NaN) : tile.now)
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                }
            }
        }
    }
}
