import QtQuick
import Velmo.UI

// Lines after bullets in the secondary colour, each on its first baseline, wrapping and
// selectable. `monospaced`: "plan" sets a line that holds " = " in the fixed-width font at
// `monospacedSize`, "detail" also one that holds " → ", "never" none.
Column {
    id: list

    property var lines: []
    property font font: Theme.callout
    property string monospaced: "never"
    property real monospacedSize: 11.5

    function isMonospaced(line) {
        return monospaced === "plan" ? SetupViews.monospacedLine(line)
             : monospaced === "detail" ? SetupViews.monospacedDetail(line) : false
    }

    spacing: 6

    Repeater {
        model: list.lines

        delegate: Item {
            required property string modelData

            width: list.width
            implicitHeight: Math.max(line.implicitHeight, bullet.y + bullet.implicitHeight)

            Text {
                id: bullet
                y: Math.max(0, line.baselineOffset - baselineOffset)
                text: "\u2022"
                textFormat: Text.PlainText
                font: list.font
                color: Theme.secondary
                Accessible.ignored: true
            }
            SelectableText {
                id: line
                objectName: "bulletLine"
                x: bullet.implicitWidth + 6
                y: Math.max(0, bullet.baselineOffset - baselineOffset)
                width: parent.width - x
                text: modelData
                font: list.isMonospaced(modelData) ? Theme.font(list.monospacedSize, 400, true) : list.font
            }
        }
    }
}
