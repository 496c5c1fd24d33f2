import QtQuick
import Velmo.UI

// A settings section's icon: a rounded square of `side` filled with a gradient of the
// section's tint, its symbol centred on it in white. Hidden from accessibility: the title
// beside it names the section.
Rectangle {
    id: tile

    property string section
    property real side: 20

    readonly property color tint: SettingsVocabulary.tint(section)

    width: side
    height: side
    radius: 0.24 * side
    Accessible.ignored: true
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(tile.tint, 1.16) }
        GradientStop { position: 1; color: tile.tint }
    }

    Symbol {
        objectName: "tileSymbol"
        anchors.centerIn: parent
        width: 0.55 * tile.side
        height: 0.55 * tile.side
        name: SettingsVocabulary.symbol(tile.section)
        color: "white"
    }
}
