import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// The proposed edit of a file-change request, line by line, removed and added lines on red
// and green bands; a diff of more than 10 lines shows its first 10 until the toggle asks for
// all. `expanded` is the owner's: the toggle flips it.
Rectangle {
    id: box

    property string file
    property var lines: []
    property int moreLines: 0
    property bool expanded: false

    readonly property var rows: Card.diffRows(lines, expanded)
    readonly property string toggleTitle: Card.diffToggle(lines, expanded)
    readonly property string note: Card.diffNote(lines, moreLines, expanded)

    implicitWidth: 312
    implicitHeight: column.implicitHeight + 14
    radius: 7
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)

    Column {
        id: column
        x: 7
        y: 7
        width: box.width - 14

        Text {
            objectName: "diffFile"
            width: parent.width
            text: box.file
            textFormat: Text.PlainText
            font: Theme.font(10.5, 600, true)
            color: Theme.secondary
            elide: Text.ElideMiddle
            maximumLineCount: 1
            bottomPadding: 4
        }

        Repeater {
            model: box.rows

            delegate: Rectangle {
                objectName: "diffRow"
                required property var modelData
                width: column.width
                implicitHeight: Math.max(marker.implicitHeight, line.implicitHeight)
                color: modelData.hue === Card.Hue.red ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, modelData.opacity)
                     : modelData.hue === Card.Hue.green ? Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, modelData.opacity)
                     : "transparent"

                Text {
                    id: marker
                    objectName: "diffMarker"
                    x: 3
                    text: modelData.marker
                    textFormat: Text.PlainText
                    font: Theme.font(11, 400, true)
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                TextEdit {
                    id: line
                    objectName: "diffText"
                    x: marker.x + marker.implicitWidth + 4
                    width: parent.width - x - 3
                    text: modelData.text
                    textFormat: TextEdit.PlainText
                    font: Theme.font(11, 400, true)
                    color: Theme.primary
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
                    selectedTextColor: Theme.primary
                }
            }
        }

        T.AbstractButton {
            id: toggle
            objectName: "diffToggle"
            visible: box.toggleTitle !== ""
            topPadding: 4
            text: box.toggleTitle
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight + topPadding
            contentItem: Text {
                text: toggle.text
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.accent
            }
            onClicked: box.expanded = !box.expanded
            Accessible.role: Accessible.Button
            Accessible.name: text
        }

        Text {
            objectName: "diffNote"
            visible: box.note !== ""
            topPadding: 4
            text: box.note
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondary
        }
    }
}
