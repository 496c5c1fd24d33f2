import QtQuick
import QtQuick.Layouts
import Velmo.UI

// A symbol before a wrapping text, the symbol on the text's first line.
RowLayout {
    id: label

    property string symbol
    property alias text: line.text
    property alias font: line.font
    property color color: Theme.primary
    property color symbolColor: color
    // The box the symbol sits in; 0 for the symbol's own width.
    property real symbolBox: 0

    Layout.fillWidth: true
    spacing: 8

    Item {
        Layout.alignment: Qt.AlignTop
        implicitWidth: label.symbolBox > 0 ? label.symbolBox : glyph.width
        implicitHeight: line.font.pixelSize * 1.2

        Symbol {
            id: glyph
            anchors.centerIn: parent
            width: line.font.pixelSize * 1.15
            height: width
            name: label.symbol
            color: label.symbolColor
        }
    }
    Text {
        id: line
        objectName: "labelText"
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font: Theme.callout
        color: label.color
        wrapMode: Text.Wrap
    }
}
