import QtQuick
import Velmo.UI

// "Pending" with the number waiting (none at 0), the model's last message, and while nothing
// waits the reason why.
Item {
    id: tile

    property int count: 0
    // Empty: none.
    property string message
    property string emptyText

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
            objectName: "pendingTitle"
            text: Texts.text("requests.pendingSection")
            count: tile.count > 0 ? tile.count : undefined
        }
        Text {
            objectName: "pendingMessage"
            visible: tile.message !== ""
            width: parent.width
            text: tile.message
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.warning
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "emptyText"
            visible: tile.count === 0
            width: parent.width
            topPadding: 2
            bottomPadding: 2
            text: tile.emptyText
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
}
