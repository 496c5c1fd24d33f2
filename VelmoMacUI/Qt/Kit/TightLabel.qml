import QtQuick
import Velmo.UI

// A label's symbol and title, 3 points apart.
Row {
    id: label

    property string symbol
    property string text
    property font font: Theme.caption
    property color color: Theme.secondary
    property int elide: Text.ElideNone
    property real maximumTitleWidth: -1

    spacing: 3

    Symbol {
        name: label.symbol
        color: label.color
        width: label.font.pixelSize
        height: label.font.pixelSize
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: label.text
        textFormat: Text.PlainText
        font: label.font
        color: label.color
        elide: label.elide
        width: label.maximumTitleWidth >= 0 ? Math.min(implicitWidth, label.maximumTitleWidth) : implicitWidth
        maximumLineCount: 1
        anchors.verticalCenter: parent.verticalCenter
    }
}
